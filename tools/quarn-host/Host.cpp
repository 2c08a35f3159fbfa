/*
 * Turns one split script line into calls on the module's singletons, the simulated engine or the
 * process environment. Run checks a command's arguments, and the engine's presence where it is
 * needed, before acting, so a refused command changes nothing. Documents pass from file to text to
 * parsed JSON to the module; traffic goes as text to the engine. Results and messages leave
 * through the shared Output, which copies pending messages ahead of each result. The timer ids are
 * shared state: a tick does nothing until a timers command has found them.
 */
#include "Host.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "Platform.h"
#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/WafRule.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "rapidjson/document.h"
#include "rapidjson/error/en.h"

namespace quarnhost {

namespace {

// The manager's timers are the only ones in this process, numbered from 1
// in the order they were started; a search this far finds them.
const int kTimerIdSearch = 4096;
const int kMaxDiagnostics = 100000;

// A drive letter counts even without a slash after it, so "C:rules.json" is not joined to the base
// folder. The test is the same on every platform.
bool IsAbsolute(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  return path.size() >= 2 && path[1] == ':';
}

// "LINE:COLUMN" of a byte offset, both from 1, the column in bytes.
std::string Place(const std::string& text, size_t offset) {
  int line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return std::to_string(line) + ":" + std::to_string(offset - line_start + 1);
}

// Takes digits only, so a sign, a blank or an empty word is refused, and *count is written only on
// success. "100000" passes, "100001" does not.
bool ParseCount(const std::string& word, int* count) {
  // Six digits keep n at 999999 or less, so the sum below cannot overflow before the range is
  // tested.
  if (word.empty() || word.size() > 6) return false;
  int n = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > kMaxDiagnostics) return false;
  *count = n;
  return true;
}

CQuarnMgr* Mgr() { return CQuarnMgr::GetInstance(); }

}  // namespace

Host::Host(Output* out, SimControl* sim, std::string base_dir)
    : m_out(out), m_sim(sim), m_baseDir(std::move(base_dir)) {}

std::string Host::PathOf(const std::string& file) const {
  if (m_baseDir.empty() || IsAbsolute(file)) return file;
  return m_baseDir + "/" + file;
}

bool Host::ReadFile(const std::string& file, std::string* text,
                    std::string* error) const {
  // Binary mode keeps the bytes as they are in the file, so the parser's error offset matches the
  // position that Place reports.
  std::ifstream in(PathOf(file), std::ios::binary);
  if (!in) {
    *error = "cannot read " + PathOf(file);
    return false;
  }
  text->assign(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
  return true;
}

bool Host::PushDocument(const std::string& file, bool rules,
                        std::string* error) {
  std::string text;
  if (!ReadFile(file, &text, error)) return false;
  // The agent parses what the server pushed and refuses what does not
  // parse before the module sees it; anything that parses goes in as it
  // is, malformed or not.
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  // An empty file ends here too, since RapidJSON reports an empty document as a parse error.
  if (doc.HasParseError()) {
    *error = PathOf(file) + ":" + Place(text, doc.GetErrorOffset()) + ": " +
             rapidjson::GetParseError_En(doc.GetParseError());
    return false;
  }
  // Both receivers get the same document for both parameters. It is a local and lives only until
  // this function returns.
  if (rules) {
    CSingleton<CWafRule>::GetInstance()->OnPushWafRule(doc, doc);
  } else {
    Mgr()->OnPushConfig(doc, doc);
  }
  return true;
}

bool Host::Traffic(const std::string& file, std::string* error) {
  // SimControl::Traffic answers 0 when nothing is loaded, which would pass for traffic without
  // hits, so absence is tested first.
  if (!m_sim->loaded()) {
    *error = "no simulated engine at " + m_sim->path() + " to take traffic";
    return false;
  }
  std::string text;
  if (!ReadFile(file, &text, error)) return false;
  int line = 0;
  std::string why;
  // Only a negative answer is an error; 0 means the text was read and no rule hit.
  if (m_sim->Traffic(text, &line, &why) < 0) {
    *error = PathOf(file) + ":" + std::to_string(line) + ": " + why;
    return false;
  }
  return true;
}

// Ids are probed upwards, so the first one found is the timer started first. It lands in slot 0,
// which is kRuleTimer, and the next two follow the order of the enum. Changing the enum or the
// start order breaks that match.
void Host::FindTimers() {
  int found = 0;
  for (int id = 1; id <= kTimerIdSearch && found < kTimerCount; ++id) {
    if (kvr::testing::TimerExists(id)) m_timers[found++] = id;
  }
  // The manager starts all three or none (on an unsupported platform).
  if (found != kTimerCount) {
    // A partial find is wiped, so that no tick fires a timer under the wrong name.
    for (int& id : m_timers) id = 0;
  }
}

void Host::Tick(Timer timer) {
  // A timer that was never started never fires.
  if (m_timers[timer] != 0) kvr::testing::FireTimer(m_timers[timer]);
}

// Without a loaded engine Drain returns at once and the variable is still set.
void Host::SetAgentEnv(const char* name, const char* value) {
  m_sim->Drain();
  SetEnv(name, value);
}

// Needs at least one word, which ScriptReader::Next guarantees. Commands that return early relay
// messages themselves; the others fall through to the relay at the end.
bool Host::Run(const std::vector<std::string>& words, std::string* error) {
  const std::string& name = words[0];
  const size_t args = words.size() - 1;
  // Stays empty without an argument, so the checks below can read it before the count is known to
  // be right.
  const std::string arg = args > 0 ? words[1] : "";
  auto no_argument = [&] {
    if (args == 0) return true;
    *error = name + " takes no argument";
    return false;
  };
  // Pass nullptr as c for a two-way choice. With three, the error reads "tick takes rule, status
  // or flush"; with two, "install takes 2 or 4".
  auto one_of = [&](const char* a, const char* b, const char* c) {
    if (args == 1 && (arg == a || arg == b || (c != nullptr && arg == c))) {
      return true;
    }
    *error = name + " takes " + a +
             (c != nullptr ? std::string(", ") + b + " or " + c
                           : std::string(" or ") + b);
    return false;
  };

  if (name == "config" || name == "rules" || name == "traffic") {
    if (args != 1) {
      *error = name + " takes one argument: FILE";
      return false;
    }
    const bool ok = name == "traffic"
                        ? Traffic(arg, error)
                        : PushDocument(arg, name == "rules", error);
    if (ok) m_out->RelayMessages();
    return ok;
  }
  if (name == "start") {
    if (!no_argument()) return false;
    // The module call is evaluated before CommandResult is entered, so messages it sent are in the
    // file when CommandResult relays, and they print above the result.
    m_out->CommandResult("start", Mgr()->StartQuarn());
  } else if (name == "stop") {
    if (!no_argument()) return false;
    m_out->CommandResult("stop", Mgr()->StopQuarn() ? 1 : 0);
  } else if (name == "onconfig") {
    if (!one_of("0", "1", nullptr)) return false;
    // This 0 is what gets printed if OnConfig leaves its result unwritten.
    int result = 0;
    Mgr()->OnConfig(arg == "1", result);
    m_out->CommandResult("onconfig", result);
  } else if (name == "install") {
    if (!one_of("2", "4", nullptr)) return false;
    m_out->CommandResult("install",
                         Mgr()->InstallQuarnModule(arg == "2" ? 2 : 4) ? 1 : 0);
  } else if (name == "uninstall") {
    if (!no_argument()) return false;
    Mgr()->UnInstallAllModules();
  } else if (name == "running") {
    if (!no_argument()) return false;
    // Separate locals fix the order of the two calls, which function arguments would leave open.
    const bool quarn = Mgr()->IsQuarnRunning();
    const bool waf = Mgr()->IsWafRunning();
    m_out->RunningResult(quarn, waf);
  } else if (name == "timers") {
    if (!no_argument()) return false;
    Mgr()->StartTimers();
    // The search must follow StartTimers, as the ids do not exist before it.
    FindTimers();
  } else if (name == "tick") {
    if (!one_of("rule", "status", "flush")) return false;
    Tick(arg == "rule"     ? kRuleTimer
         : arg == "status" ? kStatusTimer
                           : kFlushTimer);
  } else if (name == "diagnostic") {
    int count = 0;
    if (args != 1 || !ParseCount(arg, &count)) {
      *error = "diagnostic takes a count from 0 to " +
               std::to_string(kMaxDiagnostics);
      return false;
    }
    if (!m_sim->loaded()) {
      *error = "no simulated engine at " + m_sim->path() + " to send events";
      return false;
    }
    // A count of 0 is valid and sends nothing. The events are only queued here; a drain waits for
    // their delivery.
    for (int i = 0; i < count; ++i) m_sim->Diagnostic();
  } else if (name == "kill") {
    if (!no_argument()) return false;
    if (!m_sim->loaded()) {
      *error = "no simulated engine at " + m_sim->path() + " to kill";
      return false;
    }
    m_sim->Kill();
  } else if (name == "drain") {
    if (!no_argument()) return false;
    m_sim->Drain();
  } else if (name == "net") {
    if (!one_of("accept", "refuse", nullptr)) return false;
    SetAgentEnv("KIVOR_NET_REFUSE", arg == "refuse" ? "1" : "0");
  } else if (name == "agent-switch") {
    if (!one_of("on", "off", nullptr)) return false;
    SetAgentEnv("KIVOR_QUARN_ENABLED", arg == "on" ? "1" : "0");
  } else {
    *error = "unknown command \"" + name + "\"";
    return false;
  }
  // For commands without a result line this is the only relay. For the rest it picks up what
  // arrived after the result was written.
  m_out->RelayMessages();
  return true;
}

void Host::Finish() {
  // Draining first puts the engine's last messages in the file before the final copy; the other
  // way round they would be missed.
  m_sim->Drain();
  m_out->RelayMessages();
}

}  // namespace quarnhost
