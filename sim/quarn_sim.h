/* Control interface of the simulated engine library quarn-user.
 *
 * Besides the fourteen engine entry points (quarn_user.h), the simulated
 * library exports these functions so that a test can steer it and read back
 * what the module did. A test reaches them by loading the same library file
 * the module loads (<application directory>/quarn/quarn-user.dll): the
 * loader hands out the same instance.
 *
 * All functions are safe to call from any thread. The entry points
 * themselves are declared in the library's private quarn_user.h: the module
 * declares its own records, and a test includes only this header.
 */
#ifndef KIVORQUARN_SIM_QUARN_SIM_H_
#define KIVORQUARN_SIM_QUARN_SIM_H_

#if defined(_WIN32)
#if defined(QUARN_USER_BUILD)
#define QUARN_SIM_API __declspec(dllexport)
#else
#define QUARN_SIM_API __declspec(dllimport)
#endif
#else
#define QUARN_SIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Back to a fresh engine: no module installed, stopped, not killed, no
 * forced results, timeout 0, empty call log, no callback; queued events are
 * dropped. */
QUARN_SIM_API void quarn_sim_reset(void);

/* From now on the entry `entry` (its exported name) answers `result` and
 * does nothing else; the call is still logged. */
QUARN_SIM_API void quarn_sim_force_result(const char* entry, int result);
/* Undoes quarn_sim_force_result for `entry`; NULL undoes all. */
QUARN_SIM_API void quarn_sim_clear_forced(const char* entry);

/* Call log: every call of an engine entry point, in order.
 * Text of call `index` (0 = first): the entry name and its arguments, e.g.
 *   kmod_is_install(quarn)           init_defense_mod(/app/quarn/2012/x64/quarn.sys,2)
 *   uninit_defense_mod(4)            handle_module_status(4,0)
 *   start_defense_engine()           stop_defense_engine()
 *   set_quarn_timeout(30)            get_quarn_timeout()
 *   get_guestmod_list()              tick_off_engine()
 *   is_engine_dead()                 free_rule(4,0)
 *   load_rule(4,1,16)                (module, rule_type, rule_len)
 *   protect_ports(2,2)               (ecv_type, port_count)
 *   load_rule(4,<null>) / protect_ports(<null>) for a null record.
 * Copies at most size-1 bytes and a NUL into buf (buf may be NULL with size
 * 0); returns the full text length, or -1 when there is no such call. */
QUARN_SIM_API int quarn_sim_call_count(void);
QUARN_SIM_API int quarn_sim_call_text(int index, char* buf, int size);
/* The bytes handed over by call `index`: the rule text of load_rule
 * (rule_len bytes) or the whole ecv record of protect_ports (8 + 2n bytes).
 * Copies at most size bytes; returns the full length (0 for calls without
 * data), or -1 when there is no such call. */
QUARN_SIM_API int quarn_sim_call_data(int index, void* buf, int size);
/* The callback given to the last init_defense_mod that installed a module,
 * or NULL. */
QUARN_SIM_API void* quarn_sim_callback(void);

/* Engine state. */
QUARN_SIM_API int quarn_sim_is_installed(int module);
/* Installs or removes a module behind the module's back, as a module left
 * over from an earlier run; no callback is taken, no event is sent. */
QUARN_SIM_API void quarn_sim_set_installed(int module, int installed);
QUARN_SIM_API int quarn_sim_is_started(void);
QUARN_SIM_API int quarn_sim_is_enabled(int module);
QUARN_SIM_API int quarn_sim_timeout(void);
/* The engine dies: is_engine_dead answers nonzero and stays so (also after
 * tick_off_engine) until start_defense_engine or quarn_sim_reset. */
QUARN_SIM_API void quarn_sim_kill(void);

/* Events. Each queues one EngineEvent record for delivery through the
 * stored callback on the engine's event thread, in queue order, and returns
 * a ticket (0, 1, 2, ... in order), or -1 when no callback is stored. */
QUARN_SIM_API int quarn_sim_inject(const void* record, int size);
QUARN_SIM_API int quarn_sim_emit_log(const char* text, int len);
/* Addresses and ports in host byte order; the record carries them in
 * network byte order. rule_id: up to 40 bytes, NUL-padded in the record. */
QUARN_SIM_API int quarn_sim_emit_rule_hit(unsigned int sip, unsigned int dip,
                                           unsigned short sport,
                                           unsigned short dport,
                                           unsigned int action,
                                           const char* rule_id,
                                           const void* payload, int len);
QUARN_SIM_API int quarn_sim_emit_diagnostic(const int* counters, int count);
/* Waits until every event queued so far has been delivered; returns the
 * number of events delivered since the last reset. */
QUARN_SIM_API int quarn_sim_drain(void);
/* What the callback returned for the event with this ticket; -1000 while it
 * is not delivered (or unknown). */
QUARN_SIM_API int quarn_sim_event_result(int ticket);

#ifdef __cplusplus
}
#endif

#endif /* KIVORQUARN_SIM_QUARN_SIM_H_ */
