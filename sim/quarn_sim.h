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
 * forced results, no hangs, timeout 0, empty call log, no callback; queued
 * events are dropped and tickets start again at 0. An event being delivered
 * completes first (unless this is called from the callback itself); its
 * result is not kept. */
QUARN_SIM_API void quarn_sim_reset(void);

/* From now on the entry `entry` (its exported name) answers `result` and
 * does nothing else: no state changes, no event; the call is still logged.
 * A NULL entry is ignored. */
QUARN_SIM_API void quarn_sim_force_result(const char* entry, int result);
/* Undoes quarn_sim_force_result for `entry`; NULL undoes all. */
QUARN_SIM_API void quarn_sim_clear_forced(const char* entry);

/* From now on each call of the entry `entry` (its exported name) first waits
 * `milliseconds`, asleep and holding no lock of the engine, and then does
 * its work, as an engine stuck in its driver would; 0 or less undoes it. A
 * NULL entry is ignored. quarn_sim_reset undoes every hang. */
QUARN_SIM_API void quarn_sim_hang(const char* entry, int milliseconds);
/* Calls that are waiting in such a hang now, and calls that have come back
 * from one since the library was loaded. */
QUARN_SIM_API int quarn_sim_hanging_calls(void);
QUARN_SIM_API int quarn_sim_hung_calls_returned(void);

/* Call log: every call of an engine entry point, in order.
 * Text of call `index` (0 = first): the entry name and its arguments, e.g.
 *   kmod_is_install(quarn)
 *   init_defense_mod(/app/quarn/2012/x64/quarn.sys,2)
 *   uninit_defense_mod(4)            handle_module_status(4,0)
 *   start_defense_engine()           stop_defense_engine()
 *   set_quarn_timeout(30)            get_quarn_timeout()
 *   get_guestmod_list()              tick_off_engine()
 *   is_engine_dead()                 free_rule(4,0)
 *   load_rule(4,1,16)                (module, rule_type, rule_len)
 *   protect_ports(2,2)               (ecv_type, port_count)
 *   load_rule(4,<null>) / protect_ports(<null>) for a null record.
 *   kmod_is_install(<null>) / init_defense_mod(<null>,2) for a null text.
 * Copies at most size-1 bytes and a NUL into buf (buf may be NULL with size
 * 0); returns the full text length, or -1 when there is no such call. */
QUARN_SIM_API int quarn_sim_call_count(void);
/* Empties the call log and nothing else: the engine keeps its state, its
 * modules, its callback and its queued events. For long runs (a fuzzer's
 * millions of calls) that would otherwise keep every call's bytes. */
QUARN_SIM_API void quarn_sim_clear_calls(void);
QUARN_SIM_API int quarn_sim_call_text(int index, char* buf, int size);
/* The bytes handed over by call `index`: the rule text of load_rule
 * (rule_len bytes) or the whole ecv record of protect_ports (8 + 2n bytes).
 * Copies at most size bytes; returns the full length (0 for calls without
 * data), -1 when there is no such call, or -2 when the log has let these
 * bytes go: it keeps those of its most recent calls, up to 1 MiB in all
 * (the newest call's whatever their size). */
QUARN_SIM_API int quarn_sim_call_data(int index, void* buf, int size);
/* The callback given to the last init_defense_mod that installed a module,
 * or NULL. */
QUARN_SIM_API void* quarn_sim_callback(void);

/* Engine state. Module ids other than 2 and 4 are never installed. */
QUARN_SIM_API int quarn_sim_is_installed(int module);
/* Installs (enabled) or removes a module behind the module's back, as a
 * module left over from an earlier run; no callback is taken, no event is
 * sent, no call is logged. Unknown ids are ignored. */
QUARN_SIM_API void quarn_sim_set_installed(int module, int installed);
/* Started by start_defense_engine and not stopped since (a killed engine
 * still counts as started). */
QUARN_SIM_API int quarn_sim_is_started(void);
/* 1 when the module is installed and switched on. */
QUARN_SIM_API int quarn_sim_is_enabled(int module);
QUARN_SIM_API int quarn_sim_timeout(void);
/* The engine dies: is_engine_dead answers nonzero and stays so (also after
 * tick_off_engine) until start_defense_engine or quarn_sim_reset. */
QUARN_SIM_API void quarn_sim_kill(void);

/* Events. Each queues one EngineEvent record (see engine_event.h) for
 * delivery through the stored callback on the engine's event thread, in
 * queue order, and returns a ticket (0, 1, 2, ... in order since the last
 * reset, back to 0 after INT_MAX), or -1 when no callback is stored or the
 * arguments are unusable (a negative size or length, a NULL buffer with a
 * nonzero one). The callback gets a copy in a buffer of exactly the record's
 * size, so a reader that runs past it shows under the sanitizers. The engine's
 * own records (the emit functions, and the log lines of init_defense_mod and
 * start_defense_engine) carry their ticket as sequence number.
 *
 * quarn_sim_inject delivers `size` bytes as they are: malformed records
 * too.
 *
 * These functions and quarn_sim_traffic first wait while the queued events
 * hold more than 1 MiB (not when called from the callback, nor while events
 * are held, see quarn_sim_hold_events): a caller that queues faster than
 * the callback takes the events waits for it, and the queue's memory stays
 * bounded. */
QUARN_SIM_API int quarn_sim_inject(const void* record, int size);
/* A log line (type 2, sub-type 1) of `len` bytes; len < 0 takes the text
 * up to its NUL. */
QUARN_SIM_API int quarn_sim_emit_log(const char* text, int len);
/* A rule hit (type 4, sub-type 2). Addresses and ports in host byte order;
 * the record carries them in network byte order. rule_id: a C string (NULL:
 * empty), NUL-padded to 40 bytes in the record, bytes past the 40th cut
 * off. */
QUARN_SIM_API int quarn_sim_emit_rule_hit(unsigned int sip, unsigned int dip,
                                          unsigned short sport,
                                          unsigned short dport,
                                          unsigned int action,
                                          const char* rule_id,
                                          const void* payload, int len);
/* A diagnostic record (type 4, sub-type 0) with `count` counters, as many
 * as given (the engine sends 11; tests may send others). */
QUARN_SIM_API int quarn_sim_emit_diagnostic(const int* counters, int count);
/* Waits until every event queued so far has been delivered (or dropped by a
 * reset); returns the number of events delivered since the last reset
 * (modulo 2^31, as the tickets).
 * Called from the callback it cannot wait for itself and only answers. */
QUARN_SIM_API int quarn_sim_drain(void);
/* With a nonzero `hold`, the event thread delivers nothing from now on:
 * events queue (the engine's own log lines among them) until a call with 0
 * lets them go, in queue order. An event being delivered completes. For a
 * test that needs the module's work on one thread at a time: the engine's
 * own log lines would otherwise arrive while the module's call that caused
 * them is still running. Drain waits for held events too, so release them
 * first. A reset releases the hold. */
QUARN_SIM_API void quarn_sim_hold_events(int hold);
/* What the callback returned for the event with this ticket; -1000 while it
 * is not delivered (or unknown). The results of the latest 65,536 tickets
 * are kept, so that a long run's memory stays flat; an older ticket is
 * unknown. */
QUARN_SIM_API int quarn_sim_event_result(int ticket);
/* The operating system's id of the event thread, for a process that unloads
 * the library shortly before it ends: on Windows the unload runs under the
 * loader lock, which the thread needs to end, so the thread ends only after
 * the unload has returned, and whoever must know that it has ended waits
 * for it then. 0 before the first event, and always on POSIX, where the
 * unload joins the thread. */
QUARN_SIM_API unsigned long quarn_sim_event_thread(void);

/* Traffic. The engine inspects the requests of `text` (`len` bytes, one
 * JSON object per line, see below) in order, as it would inspect them on
 * the wire, and queues one rule hit (type 4, sub-type 2) for each request
 * that a rule matches, with the request's addresses, ports and payload and
 * the rule's id and action. Returns the number of hits queued, or -1 when
 * a line is no request (or text is NULL with a nonzero len, or len < 0):
 * then nothing is inspected, *error_line (if not NULL) gets the line's
 * number (1 = first) and `error` (size bytes, may be NULL with size 0) a
 * text of what is wrong, cut and NUL-terminated as quarn_sim_call_text.
 *
 * A request line:
 *   {"src":"10.1.2.3:50412","dst":"10.0.0.5:80","payload":"GET /
 * HTTP/1.1\r\n\r\n"} "payload_hex" (an even number of hex digits) instead of
 * "payload" gives arbitrary bytes; exactly these three members, addresses as
 * dotted IPv4 ADDRESS:PORT. Blank lines are skipped; CR LF line ends are taken.
 *
 * A request is inspected only while the engine runs (started, not killed)
 * with the WAF module installed and switched on, and only when its
 * destination port is among those protect_ports set. The custom rules
 * (type 1) are tried first, then the default rules (type 0), each in the
 * order of their text; the first rule that matches gives the hit. The
 * rules are those of the last load_rule that the engine could read for the
 * type, dropped by free_rule and by removing the WAF module. Their syntax
 * (the module hands texts over unchanged) is the simulated engine's own:
 * one rule is `name:value` fields separated by ';', the fields `id` (1 to
 * 40 bytes), `action` (decimal) and `contains` (a text the payload must
 * hold, ASCII case-insensitive), each once; see RuleText.h. A load_rule
 * with a text the engine cannot read answers -22 and keeps the rules held
 * before. */
QUARN_SIM_API int quarn_sim_traffic(const char* text, int len, int* error_line,
                                    char* error, int size);

#ifdef __cplusplus
}
#endif

#endif /* KIVORQUARN_SIM_QUARN_SIM_H_ */
