/*
 * Plays an engine in memory: entry points change the state, and events built from it are queued
 * for the stored callback. An entry point takes m_mu, passes through Enter, which logs it and may
 * supply a forced answer, and only then checks its arguments and acts, so a forced call leaves
 * modules, rules and ports as they were. Inspect gives hits once module 2 is installed and the
 * engine started, module 4 is installed with rules loaded, and ports are set. The control methods
 * read or set the same state without logging a call.
 */
#include "Engine.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "Os.h"
#include "PortRecord.h"
#include "RuleText.h"
#include "engine_event.h"

namespace quarnsim {

namespace {

// Logged in place of a null pointer, because a std::string must not be built from one.
const char kNull[] = "<null>";

enum StatusOp { kQueryStatus = 0, kEnable = 1, kDisable = 2 };

bool IsRuleType(int rule_type) { return rule_type == 0 || rule_type == 1; }

// Joins the arguments as they are, without quoting: {"4", "1"} becomes "(4,1)", and a comma inside
// a path looks like a separator.
std::string Args(std::initializer_list<std::string> args) {
  std::string text = "(";
  bool first = true;
  for (const std::string& arg : args) {
    if (!first) text += ",";
    text += arg;
    first = false;
  }
  return text + ")";
}

std::string Str(int value) { return std::to_string(value); }

}  // namespace

Engine::Engine() = default;

// A call that ran on another thread, before the engine goes, handed its
// writes over with the lock: whoever deletes the engine takes it once, so
// that the state goes after them (a call still inside completes first).
Engine::~Engine() { std::lock_guard<std::mutex> lock(m_mu); }

bool Engine::IsModuleId(int module) {
  return module == kMasterModule || module == kWafModule;
}

// Any id but kMasterModule yields m_waf, so callers check IsModuleId first or pass a constant.
Engine::Module& Engine::ModuleFor(int module) {
  return module == kMasterModule ? m_master : m_waf;
}

// Forced answers are looked up by the bare entry name, whatever the arguments. *forced is written
// only when the answer is true, so callers must not read it otherwise.
bool Engine::Enter(const char* entry, const std::string& text,
                   std::shared_ptr<const std::string> data, int* forced) {
  // Counted before the next statement moves `data` away.
  if (data != nullptr) m_call_data_bytes += data->size();
  m_calls.push_back(Call{entry + text, std::move(data), false});
  TrimCallDataLocked();
  auto it = m_forced.find(entry);
  if (it == m_forced.end()) return false;
  *forced = it->second;
  return true;
}

// Walks forward from m_oldest_data and stops short of the newest call. With a budget of 1048576
// and three calls of 600000 bytes, the second call brings 1200000, so call 0 lets go and 600000
// remain; the third does the same to call 1. A single call of 2000000 bytes stays, as nothing
// older can go.
void Engine::TrimCallDataLocked() {
  while (m_call_data_bytes > kCallDataBudget &&
         m_oldest_data + 1 < m_calls.size()) {
    Call& call = m_calls[m_oldest_data++];
    // A call that never had bytes is passed over without being marked dropped, so CallData still
    // reports it as kept, with empty data.
    if (call.data == nullptr) continue;
    m_call_data_bytes -= call.data->size();
    call.data.reset();
    call.dropped = true;
  }
}

bool Engine::Runs() const { return m_started && !m_killed; }

// Does not wait for room in the queue, since m_mu is held here; callers that should wait do so
// before they lock.
int Engine::PostLocked(const void* record, size_t size, bool stamp) {
  if (m_callback == nullptr) return -1;
  return m_events.Post(m_callback, record, size, stamp);
}

void Engine::EmitLogLocked(const std::string& text) {
  const EventRecord record = MakeLogEvent(text);
  PostLocked(record.data(), record.size(), true);
}

// Names must match exactly. A null or unknown name gets the same kNotInstalled as a known module
// that is absent.
int Engine::KmodIsInstall(const char* name) {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (Enter("kmod_is_install", Args({name ? name : kNull}), nullptr, &forced)) {
    return forced;
  }
  if (name == nullptr) return kNotInstalled;
  int module = 0;
  if (std::strcmp(name, "quarn") == 0) {
    module = kMasterModule;
  } else if (std::strcmp(name, "quarnwaf") == 0) {
    module = kWafModule;
  } else {
    return kNotInstalled;
  }
  return ModuleFor(module).installed ? kOk : kNotInstalled;
}

int Engine::InitDefenseMod(const char* driver_path, int module,
                           quarn_event_callback callback) {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (Enter("init_defense_mod",
            Args({driver_path ? driver_path : kNull, Str(module)}), nullptr,
            &forced)) {
    return forced;
  }
  if (!IsModuleId(module) || callback == nullptr) return kInvalid;
  // The engine loads the driver from this file: a missing one is refused.
  if (!IsRegularFile(driver_path)) return kNoDriverFile;
  Module& m = ModuleFor(module);
  // Refused before the callback is stored, so a repeated install keeps the earlier callback.
  if (m.installed) return kExists;
  m.installed = true;
  m.enabled = true;
  // One callback serves the whole engine: installing the second module replaces the one given with
  // the first. It must be stored before the log line below, which would otherwise have no
  // receiver.
  m_callback = callback;
  EmitLogLocked("quarn module " + Str(module) + " installed");
  return kOk;
}

int Engine::UninitDefenseMod(int module) {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (Enter("uninit_defense_mod", Args({Str(module)}), nullptr, &forced)) {
    return forced;
  }
  if (!IsModuleId(module)) return kInvalid;
  Module& m = ModuleFor(module);
  if (!m.installed) return kNotInstalled;
  // Clears both flags of this module only. The callback, the ports and the started flag stay.
  m = Module();
  if (module == kWafModule) m_rules.clear();
  return kOk;
}

int Engine::HandleModuleStatus(int module, int op) {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (Enter("handle_module_status", Args({Str(module), Str(op)}), nullptr,
            &forced)) {
    return forced;
  }
  if (!IsModuleId(module)) return kInvalid;
  if (op != kQueryStatus && op != kEnable && op != kDisable) return kInvalid;
  Module& m = ModuleFor(module);
  if (!m.installed) return kNotInstalled;
  switch (op) {
    case kQueryStatus:
      // An enabled module still reads 0 while the engine is stopped or killed; IsEnabled looks at
      // the module alone.
      return Runs() && m.enabled ? 1 : 0;
    case kEnable:
      m.enabled = true;
      return kOk;
    default:
      m.enabled = false;
      return kOk;
  }
}

int Engine::StartDefenseEngine() {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (Enter("start_defense_engine", "()", nullptr, &forced)) return forced;
  if (!m_master.installed) return kNotInstalled;
  m_started = true;
  // Starting again is what revives a killed engine, short of a Reset.
  m_killed = false;
  EmitLogLocked("quarn engine started");
  return kOk;
}

int Engine::StopDefenseEngine() {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (Enter("stop_defense_engine", "()", nullptr, &forced)) return forced;
  m_started = false;
  return kOk;
}

int Engine::SetQuarnTimeout(int timeout) {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (Enter("set_quarn_timeout", Args({Str(timeout)}), nullptr, &forced)) {
    return forced;
  }
  // A negative value leaves the earlier timeout in place. The number is only stored and read back
  // here; nothing counts it down.
  if (timeout < 0) return kInvalid;
  m_timeout = timeout;
  return kOk;
}

int Engine::GetQuarnTimeout() {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (Enter("get_quarn_timeout", "()", nullptr, &forced)) return forced;
  return m_timeout;
}

int Engine::GetGuestmodList() {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (Enter("get_guestmod_list", "()", nullptr, &forced)) return forced;
  // Answers how many modules are installed, 0 to 2, and not a list.
  return (m_master.installed ? 1 : 0) + (m_waf.installed ? 1 : 0);
}

int Engine::TickOffEngine() {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (Enter("tick_off_engine", "()", nullptr, &forced)) return forced;
  // A heartbeat only: a dead engine stays dead.
  return kOk;
}

int Engine::LoadRule(int module, const rule_base* rule) {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (rule == nullptr) {
    if (Enter("load_rule", Args({Str(module), kNull}), nullptr, &forced)) {
      return forced;
    }
    return kInvalid;
  }
  // The one copy of the text: the call log and the rule set share it.
  auto text = std::make_shared<std::string>();
  // A null text or a length of zero or less is logged as empty bytes. The length alone decides how
  // much is copied, so the text needs no terminator.
  if (rule->rule_text != nullptr && rule->rule_len > 0) {
    text->assign(rule->rule_text, static_cast<size_t>(rule->rule_len));
  }
  if (Enter("load_rule",
            Args({Str(module), Str(rule->rule_type), Str(rule->rule_len)}),
            text, &forced)) {
    return forced;
  }
  if (module != kWafModule || !IsRuleType(rule->rule_type)) return kInvalid;
  if (!m_waf.installed) return kNotInstalled;
  RuleSet set;
  // Read into a local set first, so m_rules changes only after the whole text was accepted.
  if (rule->rule_text == nullptr || rule->rule_len < 0 ||
      !ReadRuleSet(std::move(text), &set)) {
    return kInvalid;  // the rules held before stay
  }
  // Replaces the whole set of this type; the other type's set is untouched.
  m_rules[rule->rule_type] = std::move(set);
  return kOk;
}

int Engine::FreeRule(int module, int rule_type) {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (Enter("free_rule", Args({Str(module), Str(rule_type)}), nullptr,
            &forced)) {
    return forced;
  }
  if (module != kWafModule || !IsRuleType(rule_type)) return kInvalid;
  if (!m_waf.installed) return kNotInstalled;
  // Freeing a type that holds no rules also answers kOk.
  m_rules.erase(rule_type);
  return kOk;
}

int Engine::ProtectPorts(const void* record) {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (record == nullptr) {
    if (Enter("protect_ports", Args({kNull}), nullptr, &forced)) return forced;
    return kInvalid;
  }
  const PortRecordHeader header = ReadPortRecordHeader(record);
  auto bytes = std::make_shared<const std::string>(
      static_cast<const char*>(record), PortRecordSize(header));
  if (Enter("protect_ports",
            Args({std::to_string(header.type), std::to_string(header.count)}),
            bytes, &forced)) {
    return forced;
  }
  if (header.type != kPortRecordType || header.count > kMaxPortCount) {
    return kInvalid;
  }
  // The new list replaces the old one instead of adding to it. No module has to be installed for
  // this.
  m_ports = ReadPorts(record, header);
  return kOk;
}

int Engine::IsEngineDead() {
  std::lock_guard<std::mutex> lock(m_mu);
  int forced;
  if (Enter("is_engine_dead", "()", nullptr, &forced)) return forced;
  // Also 1 before the first start and after a stop, not only after Kill.
  return Runs() ? 0 : 1;
}

void Engine::Reset() {
  // First the delivery, without m_mu: a callback being delivered may call
  // the entry points, and its calls are then cleared with the rest.
  m_events.Reset();
  std::lock_guard<std::mutex> lock(m_mu);
  m_master = Module();
  m_waf = Module();
  m_started = false;
  m_killed = false;
  m_timeout = 0;
  m_callback = nullptr;
  m_rules.clear();
  m_ports.clear();
  m_calls.clear();
  m_call_data_bytes = 0;
  m_oldest_data = 0;
  m_forced.clear();
}

void Engine::ForceResult(const std::string& entry, int result) {
  std::lock_guard<std::mutex> lock(m_mu);
  // Stays in force for each later call of that entry until ClearForced or Reset; clearing the call
  // log does not lift it.
  m_forced[entry] = result;
}

void Engine::ClearForced(const char* entry) {
  std::lock_guard<std::mutex> lock(m_mu);
  if (entry == nullptr) {
    m_forced.clear();
  } else {
    m_forced.erase(entry);
  }
}

int Engine::CallCount() {
  std::lock_guard<std::mutex> lock(m_mu);
  return static_cast<int>(m_calls.size());
}

void Engine::ClearCalls() {
  std::lock_guard<std::mutex> lock(m_mu);
  // The log, its byte count and the trim position must be reset together: a position left at 5
  // would make trimming pass over the first five new calls and keep their bytes.
  m_calls.clear();
  m_call_data_bytes = 0;
  m_oldest_data = 0;
}

bool Engine::CallText(int index, std::string* text) {
  std::lock_guard<std::mutex> lock(m_mu);
  if (index < 0 || index >= static_cast<int>(m_calls.size())) return false;
  *text = m_calls[index].text;
  return true;
}

Engine::CallDataResult Engine::CallData(int index, std::string* data) {
  std::lock_guard<std::mutex> lock(m_mu);
  if (index < 0 || index >= static_cast<int>(m_calls.size())) {
    return kNoSuchCall;
  }
  const Call& call = m_calls[index];
  // *data is left untouched here and for a bad index.
  if (call.dropped) return kCallDataDropped;
  if (call.data == nullptr) {
    data->clear();
  } else {
    *data = *call.data;
  }
  return kCallDataKept;
}

quarn_event_callback Engine::Callback() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_callback;
}

bool Engine::IsInstalled(int module) {
  std::lock_guard<std::mutex> lock(m_mu);
  return IsModuleId(module) && ModuleFor(module).installed;
}

void Engine::SetInstalled(int module, bool installed) {
  std::lock_guard<std::mutex> lock(m_mu);
  if (!IsModuleId(module)) return;
  Module& m = ModuleFor(module);
  // Without a change nothing is touched, so a module that is installed but switched off stays off.
  // A real change sets both flags alike, and neither a callback nor a log event is involved.
  if (installed == m.installed) return;
  m.installed = installed;
  m.enabled = installed;
  if (!installed && module == kWafModule) m_rules.clear();
}

bool Engine::IsStarted() {
  std::lock_guard<std::mutex> lock(m_mu);
  // Still true after Kill, while IsEngineDead then answers 1.
  return m_started;
}

bool Engine::IsEnabled(int module) {
  std::lock_guard<std::mutex> lock(m_mu);
  return IsModuleId(module) && ModuleFor(module).installed &&
         ModuleFor(module).enabled;
}

int Engine::Timeout() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_timeout;
}

void Engine::Kill() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_killed = true;
}

int Engine::Emit(const std::vector<unsigned char>& record) {
  // Waits before taking m_mu: a callback being delivered may need that mutex for an entry point,
  // and waiting with it held could keep the queue from ever emptying.
  m_events.WaitForRoom();
  std::lock_guard<std::mutex> lock(m_mu);
  return PostLocked(record.data(), record.size(), true);
}

int Engine::Inject(const void* record, size_t size) {
  m_events.WaitForRoom();
  std::lock_guard<std::mutex> lock(m_mu);
  return PostLocked(record, size, false);
}

int Engine::Drain() { return m_events.Drain(); }

int Engine::EventResult(int ticket) { return m_events.Result(ticket); }

// The pointer leads into m_rules, so it is good only while m_mu stays held. With no ports set,
// nothing matches.
const Rule* Engine::MatchLocked(const Request& request) const {
  if (std::find(m_ports.begin(), m_ports.end(), request.dest_port) ==
      m_ports.end()) {
    return nullptr;
  }
  // The order is spelled out because walking the map would visit type 0 first.
  for (int type : {1, 0}) {
    auto it = m_rules.find(type);
    if (it == m_rules.end()) continue;
    for (const Rule& rule : it->second.rules) {
      if (RuleMatches(rule, request.payload)) return &rule;
    }
  }
  return nullptr;
}

int Engine::Inspect(const std::vector<Request>& requests) {
  m_events.WaitForRoom();
  // Held for the whole batch, so all its requests meet the same rules and ports.
  std::lock_guard<std::mutex> lock(m_mu);
  if (!Runs() || !m_waf.installed || !m_waf.enabled) return 0;
  int hits = 0;
  for (const Request& request : requests) {
    const Rule* rule = MatchLocked(request);
    if (rule == nullptr) continue;
    RuleHit hit;
    hit.source_ip = request.source_ip;
    hit.dest_ip = request.dest_ip;
    hit.source_port = request.source_port;
    hit.dest_port = request.dest_port;
    hit.action = rule->action;
    hit.rule_id.assign(rule->id.data(), rule->id.size());
    hit.payload = request.payload;
    const EventRecord record = MakeRuleHitEvent(hit);
    // Only queued hits count. With port 80 protected and a rule matching all payloads, requests to
    // ports 80, 81 and 80 give 2, but 0 if no callback is stored.
    if (PostLocked(record.data(), record.size(), true) >= 0) ++hits;
  }
  return hits;
}

}  // namespace quarnsim
