// CQuarnApiWrapper: the binding to the engine's user-mode library.
//
// The library quarn-user.dll lives in the folder "quarn" of the application
// directory. LoadQuarn() loads it and resolves its fourteen entry points;
// the library is accepted only when all fourteen resolve. Every engine call
// of the module goes through one method of this class, which passes its
// arguments and the entry's result through unchanged.
//
// It is exported, together with its singleton holder, so a host may call
// any public method directly. CSingleton<CQuarnApiWrapper>::GetInstance() is
// null until CQuarnMgr::GetInstance() made the binding; a host that calls
// NewInstance() first gets its binding used by the manager.
//
// Threads: IsLoaded may be called on any thread at any time. The engine
// methods only read the entry table and may run on several threads at once.
// LoadQuarn and Release change the table; a lock of the module's makes them
// wait for each other, and an engine method that runs during a load answers
// kNotLoaded until the load is complete, never calling through a missing
// entry. Release and RemoveInstance must not overlap an engine method, and
// RemoveInstance no call at all: the manager calls the engine on host
// threads and on the agent's timer thread (its status and rule ticks, which
// may also load on demand), so a host that releases or removes the binding
// itself does so before it starts the manager's timers and engine, or not at
// all.
//
// Internal failures: a method that fails inside the module (no memory, or
// an exception out of the engine library, say) answers the failure result
// given with it below and logs "CQuarnApiWrapper::METHOD failed: KIND" at
// level 3, KIND being "out of memory", "a length error", "an error" or "an
// unknown exception"; each kind once per method per process. Nothing
// throws. The module's own engine calls go through the same methods, so
// they see such a failure as the engine code kCallFailed.
#ifndef KIVORQUARN_QUARNAPIWRAPPER_H_
#define KIVORQUARN_QUARNAPIWRAPPER_H_

#include <stdint.h>

#include <string>

#include "kivorQuarn/Export.h"
#include "kivorQuarn/Singleton.h"

namespace kvr {
class CLibLoader;
}

extern "C" {

// The engine's event callback; the record it receives is an EngineEvent.
typedef int (*QuarnEventCallback)(void*);

// load_rule's record, fixed by the engine library: 12 bytes in the 32-bit
// build (members in this order, natural alignment elsewhere). rule_text
// points into the caller's buffer and is valid only during the call.
struct rule_base {
  int32_t rule_type;
  const char* rule_text;
  int32_t rule_len;
};

// protect_ports' record: this 8-byte header (machine byte order) followed
// directly by port_count 16-bit ports in network byte order, 8 + 2n bytes in
// all. Build it as a byte block; nothing follows the last port.
struct ecv {
  uint32_t ecv_type;  // always 2
  uint32_t port_count;
};

}  // extern "C"

class CQuarnApiWrapper;
extern template class QUARN_API CSingleton<CQuarnApiWrapper>;

class QUARN_API CQuarnApiWrapper : public CSingleton<CQuarnApiWrapper> {
 public:
  // What an engine method answers while the library is not loaded: nonzero,
  // so every caller takes it as a failure (is_engine_dead: a dead engine;
  // is_mod_alive: not alive). The engine's own codes are small numbers.
  static constexpr int kNotLoaded = -1000;
  // What an engine method answers when the call failed inside the module or
  // the engine library threw: nonzero and not 1, a failure for every caller
  // as kNotLoaded is.
  static constexpr int kCallFailed = -1001;

  // Loads <application directory>/quarn/quarn-user.dll and resolves its
  // fourteen entries unless that is done already (then true at once, with
  // no file test and no log). False, logged, when the file is missing, does
  // not load, or lacks any of the entries, and on an internal failure; a
  // failure leaves nothing behind and the next call tries again.
  bool LoadQuarn();
  // True while the library is loaded with all fourteen entries. Cannot fail.
  bool IsLoaded();
  // Forgets the entries and unloads the library; the engine methods then
  // answer kNotLoaded. The module itself never calls it on a loaded
  // binding, except when the library is unloaded from a running process.
  // An internal failure leaves the entries forgotten and the library held
  // until the next Release or LoadQuarn.
  void Release();

  // Engine operations: each calls its entry with its arguments and answers
  // the entry's result unchanged (kNotLoaded while not loaded, kCallFailed
  // on an internal failure): 0 success, nonzero an engine code, except
  // where noted. Pointer arguments need to live only for the call; the
  // engine copies what it keeps.
  int kmod_is_install(char* module_name);  // 0 installed, -3 not installed
  int init_defense_mod(char* driver_path, int module,
                       QuarnEventCallback callback);  // -2: exists already
  int uninit_defense_mod(int module);
  int is_mod_alive(int module);  // operation 0; 1 means alive
  int handle_module_status(int module, int operation);
  int enabled_defense_engine(int module);   // operation 1
  int disabled_defense_engine(int module);  // operation 2
  int set_quarn_timeout(int timeout);
  int get_quarn_timeout();
  int get_guestmod_list();
  int start_defense_engine();
  int stop_defense_engine();
  int load_rule(int module, rule_base* rule);
  int free_rule(int module, int rule_type);
  int protect_ports(ecv* record);
  int tick_off_engine();
  int is_engine_dead();  // nonzero: dead

 protected:
  friend class CSingleton<CQuarnApiWrapper>;
  CQuarnApiWrapper();
  // Reached through RemoveInstance: lets the library go. A failure inside
  // is logged as "CQuarnApiWrapper::RemoveInstance failed: KIND".
  virtual ~CQuarnApiWrapper();

 private:
  typedef int (*KmodIsInstallFn)(char*);
  typedef int (*InitDefenseModFn)(char*, int, QuarnEventCallback);
  typedef int (*ModuleFn)(int);
  typedef int (*ModuleStatusFn)(int, int);
  typedef int (*VoidFn)();
  typedef int (*IntFn)(int);
  typedef int (*LoadRuleFn)(int, rule_base*);
  typedef int (*FreeRuleFn)(int, int);
  typedef int (*ProtectPortsFn)(ecv*);

  CQuarnApiWrapper(const CQuarnApiWrapper&) = delete;
  CQuarnApiWrapper& operator=(const CQuarnApiWrapper&) = delete;

  bool Load();  // LoadQuarn without its boundary
  bool InitializeApi();
  void ResetApi();
  void UnloadModules();
  void GetQuarnMasterModule(std::string& path);

  // The entry table, in the engine's order.
  KmodIsInstallFn m_pfnKmodIsInstall;
  InitDefenseModFn m_pfnInitDefenseMod;
  ModuleFn m_pfnUninitDefenseMod;
  ModuleStatusFn m_pfnHandleModuleStatus;
  VoidFn m_pfnStartDefenseEngine;
  VoidFn m_pfnStopDefenseEngine;
  IntFn m_pfnSetQuarnTimeout;
  VoidFn m_pfnGetQuarnTimeout;
  VoidFn m_pfnGetGuestmodList;
  VoidFn m_pfnTickOffEngine;
  LoadRuleFn m_pfnLoadRule;
  FreeRuleFn m_pfnFreeRule;
  ProtectPortsFn m_pfnProtectPorts;
  VoidFn m_pfnIsEngineDead;

  kvr::CLibLoader* m_pLoader;  // owned; null while no library is held
  bool m_bLoaded;              // loaded and all fourteen entries resolved
};

#endif  // KIVORQUARN_QUARNAPIWRAPPER_H_
