// An engine library that lacks one of the fourteen entries: the build
// defines KQ_WITHOUT_<entry> for the one left out. The entries that are
// there do nothing; the binding must refuse the library before it calls any.
#if defined(_WIN32)
#define KQ_ENTRY extern "C" __declspec(dllexport) int
#else
#define KQ_ENTRY extern "C" __attribute__((visibility("default"))) int
#endif

#ifndef KQ_WITHOUT_kmod_is_install
KQ_ENTRY kmod_is_install(char*) { return -3; }
#endif
#ifndef KQ_WITHOUT_init_defense_mod
KQ_ENTRY init_defense_mod(char*, int, void*) { return -22; }
#endif
#ifndef KQ_WITHOUT_uninit_defense_mod
KQ_ENTRY uninit_defense_mod(int) { return -3; }
#endif
#ifndef KQ_WITHOUT_handle_module_status
KQ_ENTRY handle_module_status(int, int) { return -3; }
#endif
#ifndef KQ_WITHOUT_start_defense_engine
KQ_ENTRY start_defense_engine(void) { return -3; }
#endif
#ifndef KQ_WITHOUT_stop_defense_engine
KQ_ENTRY stop_defense_engine(void) { return 0; }
#endif
#ifndef KQ_WITHOUT_set_quarn_timeout
KQ_ENTRY set_quarn_timeout(int) { return 0; }
#endif
#ifndef KQ_WITHOUT_get_quarn_timeout
KQ_ENTRY get_quarn_timeout(void) { return 0; }
#endif
#ifndef KQ_WITHOUT_get_guestmod_list
KQ_ENTRY get_guestmod_list(void) { return 0; }
#endif
#ifndef KQ_WITHOUT_tick_off_engine
KQ_ENTRY tick_off_engine(void) { return 0; }
#endif
#ifndef KQ_WITHOUT_load_rule
KQ_ENTRY load_rule(int, void*) { return -22; }
#endif
#ifndef KQ_WITHOUT_free_rule
KQ_ENTRY free_rule(int, int) { return -22; }
#endif
#ifndef KQ_WITHOUT_protect_ports
KQ_ENTRY protect_ports(void*) { return -22; }
#endif
#ifndef KQ_WITHOUT_is_engine_dead
KQ_ENTRY is_engine_dead(void) { return 1; }
#endif
