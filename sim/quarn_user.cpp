// The engine's entry points: plain C, each handed to the one engine.
#include "quarn_user.h"

#include "Engine.h"
#include "Os.h"

namespace quarnsim {

namespace {

// Created when the library is loaded and destroyed when it is unloaded, so
// that a reloaded library starts as a fresh engine. At process exit on
// Windows the engine is left alone: its thread has been killed already,
// perhaps holding one of its locks.
struct EngineHolder {
  Engine* engine = new Engine;
  ~EngineHolder() {
    if (!ProcessIsExiting()) delete engine;
  }
};

EngineHolder g_holder;

}  // namespace

Engine& TheEngine() { return *g_holder.engine; }

}  // namespace quarnsim

using quarnsim::TheEngine;

extern "C" {

int kmod_is_install(char* module_name) {
  return TheEngine().KmodIsInstall(module_name);
}

int init_defense_mod(char* driver_path, int module,
                     quarn_event_callback callback) {
  return TheEngine().InitDefenseMod(driver_path, module, callback);
}

int uninit_defense_mod(int module) {
  return TheEngine().UninitDefenseMod(module);
}

int handle_module_status(int module, int op) {
  return TheEngine().HandleModuleStatus(module, op);
}

int start_defense_engine(void) { return TheEngine().StartDefenseEngine(); }

int stop_defense_engine(void) { return TheEngine().StopDefenseEngine(); }

int set_quarn_timeout(int timeout) {
  return TheEngine().SetQuarnTimeout(timeout);
}

int get_quarn_timeout(void) { return TheEngine().GetQuarnTimeout(); }

int get_guestmod_list(void) { return TheEngine().GetGuestmodList(); }

int tick_off_engine(void) { return TheEngine().TickOffEngine(); }

int load_rule(int module, struct rule_base* rule) {
  return TheEngine().LoadRule(module, rule);
}

int free_rule(int module, int rule_type) {
  return TheEngine().FreeRule(module, rule_type);
}

// Left out of the thirteen-entry build, which stands for an engine library
// of an older release.
#if !defined(QUARN_SIM_WITHOUT_PROTECT_PORTS)
int protect_ports(struct ecv* record) {
  return TheEngine().ProtectPorts(record);
}
#endif

int is_engine_dead(void) { return TheEngine().IsEngineDead(); }

}  // extern "C"
