/* The engine user library's C interface: the fourteen entry points and the
 * records passed through them, as the simulated library implements them.
 * Every entry returns a signed 32-bit result, 0 for success unless noted. */
#ifndef KIVORQUARN_SIM_QUARN_USER_H_
#define KIVORQUARN_SIM_QUARN_USER_H_

#if defined(_WIN32)
#if defined(QUARN_USER_BUILD)
#define QUARN_USER_API __declspec(dllexport)
#else
#define QUARN_USER_API __declspec(dllimport)
#endif
#else
#define QUARN_USER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The engine calls this with a pointer to an EngineEvent record. */
typedef int (*quarn_event_callback)(void*);

/* load_rule's record: 12 bytes in the 32-bit build. */
struct rule_base {
  int rule_type;
  const char* rule_text;
  int rule_len;
};

/* protect_ports' record: 8 + 2n bytes, ports in network byte order. The
 * declaration covers the header; the entries follow it. */
struct ecv {
  unsigned int ecv_type;   /* always 2 */
  unsigned int port_count; /* n */
  unsigned short ports[1];
};

/* 0: installed; -3: not installed. */
QUARN_USER_API int kmod_is_install(char* module_name);
/* 0: installed; -2: exists already; other: error (-5 missing driver file,
 * -22 unknown module id). The callback receives the module's events. */
QUARN_USER_API int init_defense_mod(char* driver_path, int module,
                                    quarn_event_callback callback);
/* 0: removed; -3: not installed. */
QUARN_USER_API int uninit_defense_mod(int module);
/* op 0: 1 when the module runs, else 0; op 1/2: switch on/off, 0 done. */
QUARN_USER_API int handle_module_status(int module, int op);
QUARN_USER_API int start_defense_engine(void);
QUARN_USER_API int stop_defense_engine(void);
QUARN_USER_API int set_quarn_timeout(int timeout);
QUARN_USER_API int get_quarn_timeout(void);
QUARN_USER_API int get_guestmod_list(void);
QUARN_USER_API int tick_off_engine(void);
/* The text must start with "totcnt=N" followed by N rules. */
QUARN_USER_API int load_rule(int module, struct rule_base* rule);
QUARN_USER_API int free_rule(int module, int rule_type);
QUARN_USER_API int protect_ports(struct ecv* record);
/* Nonzero: the engine is dead (or not started); 0: it runs. */
QUARN_USER_API int is_engine_dead(void);

#ifdef __cplusplus
}
#endif

#endif /* KIVORQUARN_SIM_QUARN_USER_H_ */
