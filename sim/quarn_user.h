/* The engine user library's C interface: the fourteen entry points and the
 * records passed through them, as the simulated library implements them.
 * Every entry returns a signed 32-bit result, 0 for success unless noted;
 * the engine's error codes are -2 (exists already), -3 (not installed),
 * -5 (no such driver file) and -22 (invalid argument). Module ids: 2 the
 * master module "quarn", 4 the WAF module "quarnwaf". */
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

/* The engine calls this with a pointer to an EngineEvent record
 * (engine_event.h), on a thread of its own, one record at a time. The
 * record is valid during the call only. */
typedef int (*quarn_event_callback)(void*);

/* load_rule's record: 12 bytes in the 32-bit build. */
struct rule_base {
  int rule_type;
  const char* rule_text;
  int rule_len;
};

/* protect_ports' record: 8 + 2n bytes, ports in network byte order. The
 * declaration covers the header; the entries follow it directly. The engine
 * reads it at these byte offsets, never through this struct. */
struct ecv {
  unsigned int ecv_type;   /* always 2 */
  unsigned int port_count; /* n */
  unsigned short ports[1];
};

/* "quarn" or "quarnwaf": 0 installed; -3 not installed (also for NULL or
 * any other name). */
QUARN_USER_API int kmod_is_install(char* module_name);
/* 0: installed (enabled); -2: exists already; -5: driver_path is NULL or
 * names no existing file; -22: unknown module id or NULL callback. The
 * callback receives the engine's events from now on; installing queues the
 * log line "quarn module <id> installed". */
QUARN_USER_API int init_defense_mod(char* driver_path, int module,
                                    quarn_event_callback callback);
/* 0: removed; -3: not installed; -22: unknown module id. */
QUARN_USER_API int uninit_defense_mod(int module);
/* op 0: 1 when the engine runs and the module is installed and switched
 * on, else 0; op 1/2: switch on/off, 0 done. -22 for an unknown module id
 * or op, -3 when the module is not installed. */
QUARN_USER_API int handle_module_status(int module, int op);
/* -3 without the master module; else the engine runs (a killed one
 * revives), and the log line "quarn engine started" is queued. */
QUARN_USER_API int start_defense_engine(void);
QUARN_USER_API int stop_defense_engine(void);
/* -22 for a negative timeout. */
QUARN_USER_API int set_quarn_timeout(int timeout);
/* The stored timeout (0 at first). */
QUARN_USER_API int get_quarn_timeout(void);
/* The number of installed modules. */
QUARN_USER_API int get_guestmod_list(void);
/* The module's heartbeat; it does not revive a dead engine. */
QUARN_USER_API int tick_off_engine(void);
/* WAF module only, rule types 0 and 1. The text (rule_len bytes) must read
 * "totcnt=N\n\n" (N >= 1) followed by exactly N rules, each ended by
 * "\n\n", each a rule the engine can read (RuleText.h). -22 for a NULL
 * record, another module or type, or a text it cannot read (the rules of
 * the type held before stay); -3 when the WAF module is not installed. The
 * engine keeps the rules per type and inspects traffic with them. */
QUARN_USER_API int load_rule(int module, struct rule_base* rule);
/* Drops the rules of one type: -22 / -3 as for load_rule. */
QUARN_USER_API int free_rule(int module, int rule_type);
/* -22 for a NULL record, a type other than 2 or more than 65535 ports; the
 * engine keeps the list. */
QUARN_USER_API int protect_ports(struct ecv* record);
/* Nonzero: the engine is dead (killed, or not started); 0: it runs. */
QUARN_USER_API int is_engine_dead(void);

#ifdef __cplusplus
}
#endif

#endif /* KIVORQUARN_SIM_QUARN_USER_H_ */
