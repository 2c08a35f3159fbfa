// The engine's entry points: plain C, each handed to the one engine.
#include "quarn_user.h"

#include "Engine.h"
#include "Hang.h"
#include "Os.h"

namespace quarnsim {

namespace {

// Created when the library is loaded and destroyed when it is unloaded, so
// that a reloaded library starts as a fresh engine. At process exit on
// Windows the engine is left alone: its thread has been killed already,
// perhaps holding one of its locks. So is it while a call is hung inside it
// (elsewhere threads run on while exit() destroys the statics): that call
// still comes back to it.
struct EngineHolder {
  Engine* engine = new Engine;
  ~EngineHolder() {
    if (ProcessIsExiting() || HangingCalls() != 0) return;
    delete engine;
    ClearHangs();
  }
};

EngineHolder g_holder;

}  // namespace

Engine& TheEngine() { return *g_holder.engine; }

}  // namespace quarnsim

using quarnsim::HangIfAsked;
using quarnsim::TheEngine;

extern "C" {

int kmod_is_install(char* module_name) {
  HangIfAsked("kmod_is_install");
  return TheEngine().KmodIsInstall(module_name);
}

int init_defense_mod(char* driver_path, int module,
                     quarn_event_callback callback) {
  HangIfAsked("init_defense_mod");
  return TheEngine().InitDefenseMod(driver_path, module, callback);
}

int uninit_defense_mod(int module) {
  HangIfAsked("uninit_defense_mod");
  return TheEngine().UninitDefenseMod(module);
}

int handle_module_status(int module, int op) {
  HangIfAsked("handle_module_status");
  return TheEngine().HandleModuleStatus(module, op);
}

int start_defense_engine(void) {
  HangIfAsked("start_defense_engine");
  return TheEngine().StartDefenseEngine();
}

int stop_defense_engine(void) {
  HangIfAsked("stop_defense_engine");
  return TheEngine().StopDefenseEngine();
}

int set_quarn_timeout(int timeout) {
  HangIfAsked("set_quarn_timeout");
  return TheEngine().SetQuarnTimeout(timeout);
}

int get_quarn_timeout(void) {
  HangIfAsked("get_quarn_timeout");
  return TheEngine().GetQuarnTimeout();
}

int get_guestmod_list(void) {
  HangIfAsked("get_guestmod_list");
  return TheEngine().GetGuestmodList();
}

int tick_off_engine(void) {
  HangIfAsked("tick_off_engine");
  return TheEngine().TickOffEngine();
}

int load_rule(int module, struct rule_base* rule) {
  HangIfAsked("load_rule");
  return TheEngine().LoadRule(module, rule);
}

int free_rule(int module, int rule_type) {
  HangIfAsked("free_rule");
  return TheEngine().FreeRule(module, rule_type);
}

// Left out of the thirteen-entry build, which stands for an engine library
// of an older release.
#if !defined(QUARN_SIM_WITHOUT_PROTECT_PORTS)
int protect_ports(struct ecv* record) {
  HangIfAsked("protect_ports");
  return TheEngine().ProtectPorts(record);
}
#endif

int is_engine_dead(void) {
  HangIfAsked("is_engine_dead");
  return TheEngine().IsEngineDead();
}

}  // extern "C"
