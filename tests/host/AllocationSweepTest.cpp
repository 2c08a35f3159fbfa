// The module out of memory at every one of its allocations: a whole cycle of
// its work (configuration, start, rules and ports, rule hits, diagnostics, a
// log line, the three timer ticks, stop) runs once for each k = 1, 2, ...,
// with the k-th allocation that the module itself makes failing with
// std::bad_alloc (tests/host/ModuleAllocations.h). Nothing may leave the
// module as an exception or crash it, a start that started the engine
// answers 1, and a clean cycle right after must work exactly. The sweep
// ends at the first k that the cycle no longer reaches; the output names
// each k that failed, its frames in the module and what broke.
//
// Against the shared module, as a host loads it. The first cycle of a
// process makes the module's singletons and its other state of first use,
// so it is swept with each k in a process of its own; the cycles after it,
// one after another in one process. The simulated engine holds its events
// back while a host call runs, so that the module's code runs on one thread
// at a time and the k-th allocation is the same one in every run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <list>
#include <string>
#include <vector>

#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/WafRule.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "rapidjson/document.h"
#include "tests/host/ModuleAllocations.h"
#include "tests/support/SimEngine.h"
#include "tests/support/TestOs.h"
#include "tests/support/TestSupport.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace kqtest {
namespace {

const char kConfig[] =
    R"({"quarn":{"enable_quarn":"1","waf":{"enable_waf":"1","rp_waf":"1",)"
    R"("waf_packet_count":"4","diagnostic":"2"}}})";
const char kRules[] =
    R"({"custom_rule":[{"rule":"id:custom-union;action:1;contains:union select"}],)"
    R"("default_rule":[{"rule":"id:xss-script;action:1;contains:<script"},)"
    R"({"rule":"id:path-traversal;action:1;contains:../"}],"port":"80|8080"})";

struct RuleHit {
  const char* rule;
  unsigned short dport;
  const char* payload;
};
// Batches of four: the first four go out as one message, the flush tick
// sends the other two.
const RuleHit kHits[] = {
    {"custom-union", 80, "GET /?id=1 UNION SELECT password FROM users"},
    {"xss-script", 8080, "GET /search?q=<script>alert(1)</script>"},
    // Not ASCII: converted from the local code page.
    {"custom-union", 80, "GET /?name=Jos\xE9 union select 1 HTTP/1.1"},
    {"path-traversal", 8080, "GET /../../etc/passwd HTTP/1.1"},
    {"xss-script", 80, "GET /?q=<script src=//x> HTTP/1.1"},
    {"path-traversal", 80, "GET /static/../../boot.ini HTTP/1.1"},
};
const size_t kBatch = 4;
const unsigned int kSourceIp = 0x0A010203;
const unsigned int kDestIp = 0x0A000005;

// What a cycle did, as the checks below read it.
struct Outcome {
  std::vector<std::string> escaped;  // the calls an exception left
  int start = -1;
  bool startedEngine = false;  // the engine ran after the start
  bool stop = false;
  std::vector<NetMessage> messages;
};

bool Is(const NetMessage& m, const char* type) { return m.type == type; }

bool PushAnsweredSuccess(const Outcome& o) {
  for (const NetMessage& m : o.messages) {
    if (Is(m, "T_MSG_PUSH_WAF_RULE_RSP"))
      return m.body == R"({"status":1,"err_msg":"success"})";
  }
  return false;
}

// The first rule-hit message carries the first batch of the cycle's hits,
// whole and in order.
bool FirstBatchWentOutWhole(const Outcome& o) {
  for (const NetMessage& m : o.messages) {
    if (!Is(m, "T_MSG_WAF_RULE_HIT")) continue;
    rapidjson::Document body;
    body.Parse(m.body.data(), m.body.size());
    if (body.HasParseError() || !body.IsObject() || !body.HasMember("count") ||
        !body["count"].IsInt() ||
        body["count"].GetInt() != static_cast<int>(kBatch) ||
        !body.HasMember("payload") || !body["payload"].IsArray() ||
        body["payload"].Size() != kBatch)
      return false;
    for (size_t i = 0; i < kBatch; ++i) {
      const rapidjson::Value& hit = body["payload"][i];
      if (!hit.IsObject() || !hit.HasMember("rule_id") ||
          !hit["rule_id"].IsString() ||
          std::strcmp(hit["rule_id"].GetString(), kHits[i].rule) != 0)
        return false;
    }
    return true;
  }
  return false;
}

bool DiagnosticWentOut(const Outcome& o) {
  for (const NetMessage& m : o.messages) {
    if (Is(m, "T_MSG_WAF_DIAGNOSTIC")) return true;
  }
  return false;
}

// The checks of one k: the cycle that failed an allocation, then the clean
// one after it. Each holds or names what broke.
struct Check {
  const char* broke;
  bool (*holds)(const Outcome& failing, const Outcome& clean);
};
const Check kChecks[] = {
    {"an exception left the module",
     [](const Outcome& f, const Outcome& c) {
       return f.escaped.empty() && c.escaped.empty();
     }},
    {"the start that started the engine did not answer 1",
     [](const Outcome& f, const Outcome&) {
       return !f.startedEngine || f.start == 1;
     }},
    {"afterwards the start did not answer 1",
     [](const Outcome&, const Outcome& c) { return c.start == 1; }},
    {"afterwards the push was not answered success",
     [](const Outcome&, const Outcome& c) { return PushAnsweredSuccess(c); }},
    {"afterwards the hits did not go out as one full message",
     [](const Outcome&, const Outcome& c) {
       return FirstBatchWentOutWhole(c);
     }},
    {"afterwards no diagnostic report went out",
     [](const Outcome&, const Outcome& c) { return DiagnosticWentOut(c); }},
    {"afterwards the stop did not answer true",
     [](const Outcome&, const Outcome& c) { return c.stop; }},
};

// The line a process that ends in the middle of a cycle writes, made before
// the cycle runs: a signal handler can only write what is ready.
char g_endLine[512] = "";

// Once: an abort after std::terminate ends in the signal handler too.
void WriteEndLine() {
#if defined(_WIN32)
  std::fputs(g_endLine, stderr);
  std::fflush(stderr);
#else
  const ssize_t written = write(2, g_endLine, std::strlen(g_endLine));
  static_cast<void>(written);
#endif
  g_endLine[0] = '\0';
}

[[noreturn]] void EndedByTerminate() {
  WriteEndLine();
  std::fprintf(stderr,
               "std::terminate: an exception left the module on a "
               "thread of the engine or the agent; the allocation: %s\n",
               FailedAllocationSite().c_str());
#if defined(_WIN32)
  // Not abort(): a process that ends in its DLLs' detach, with the thread
  // that called this stopped in the middle of the module, may hang there.
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
#endif
  std::abort();
}

#if defined(_WIN32)
LONG WINAPI EndedByCrash(EXCEPTION_POINTERS*) {
  WriteEndLine();
  return EXCEPTION_CONTINUE_SEARCH;
}
#else
// The sanitizers' own report ends the process; they call this first. The
// sanitizer runtime's name, declared weak: null in a build without one.
extern "C" void
__sanitizer_set_death_callback(  // NOLINT(bugprone-reserved-identifier)
    void (*callback)()) __attribute__((weak));

void EndedBySignal(int signal) {
  WriteEndLine();
  ::signal(signal, SIG_DFL);
  raise(signal);
}
#endif

// Names the cycle under way on stderr when the process ends in it.
void SayWhichCycleEndsTheProcess() {
  std::set_terminate(&EndedByTerminate);
#if defined(_WIN32)
  SetUnhandledExceptionFilter(&EndedByCrash);
#else
  if (&__sanitizer_set_death_callback != nullptr) {
    __sanitizer_set_death_callback(&WriteEndLine);
  } else {
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
      ::signal(s, &EndedBySignal);
  }
#endif
}

bool IgnoreErrorCode(const std::string& /*text*/) { return true; }

class AllocationSweep {
 public:
  AllocationSweep() {
    config_.Parse(kConfig);
    rules_.Parse(kRules);
  }

  bool ok() const { return sim_.ok(); }

  // One cycle, as the host, the engine and the agent's timer drive it.
  Outcome Run() {
    Outcome out;
    RemoveFile(net_.path());
    sim_.HoldEvents(true);
    CQuarnMgr* mgr = nullptr;
    Call("CQuarnMgr::GetInstance", &out,
         [&] { mgr = CQuarnMgr::GetInstance(); });
    if (mgr == nullptr) {  // a manager that could not be made: ask again
      sim_.HoldEvents(false);
      return out;
    }
    Call("SetErrorCodeReportFunction", &out,
         [&] { mgr->SetErrorCodeReportFunction(&IgnoreErrorCode); });
    Call("StartTimers", &out, [&] { mgr->StartTimers(); });
    Call("OnPushConfig", &out, [&] { mgr->OnPushConfig(config_, config_); });
    Call("StartQuarn", &out, [&] { out.start = mgr->StartQuarn(); });
    out.startedEngine = sim_.IsStarted();
    Deliver();
    Call("CWafRule::OnPushWafRule", &out, [&] {
      CWafRule* waf = CSingleton<CWafRule>::GetInstance();
      if (waf != nullptr) waf->OnPushWafRule(rules_, rules_);
    });
    Call("OnUpdateWafProtectPort", &out, [&] {
      std::string result;
      mgr->OnUpdateWafProtectPort(ports_, result);
    });
    Call("OnClearRule", &out, [&] {
      std::string result;
      mgr->OnClearRule(4, 0, result);
    });
    for (const RuleHit& hit : kHits) {
      sim_.EmitRuleHit(kSourceIp, kDestIp, 50412, hit.dport, 1, hit.rule,
                       hit.payload);
    }
    sim_.EmitDiagnostic({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    sim_.EmitDiagnostic({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    sim_.EmitLog("engine log line");
    Deliver();
    Tick(mgr);
    Call("StopQuarn", &out, [&] { out.stop = mgr->StopQuarn(); });
    Call("IsWafRunning", &out, [&] { mgr->IsWafRunning(); });
    sim_.HoldEvents(false);
    sim_.Drain();
    out.messages = net_.Messages();
    return out;
  }

  // The three timers tick, on the agent's timer thread.
  void Tick(CQuarnMgr* mgr) {
    for (int id : kvr::testing::TimerIds(mgr)) kvr::testing::FireTimer(id);
  }

  // After a failing cycle, as the host and the agent go on: the host asks
  // for the manager and the timers again, which ask nothing of what is made
  // already, and the timers tick once: what the failing cycle left buffered
  // goes out.
  void Recover() {
    CQuarnMgr* mgr = CQuarnMgr::GetInstance();
    if (mgr == nullptr) return;
    mgr->StartTimers();
    Tick(mgr);
  }

  // A fresh engine for the next cycle; only between cycles that stopped it,
  // so that the engine and the manager agree on whether it runs.
  void ResetEngine() { sim_.Reset(); }

 private:
  template <typename Body>
  static void Call(const char* what, Outcome* out, Body body) {
    try {
      body();
    } catch (...) {
      out->escaped.push_back(what);
    }
  }

  // The engine's events so far reach the module, one at a time, while the
  // test waits.
  void Deliver() {
    sim_.HoldEvents(false);
    sim_.Drain();
    sim_.HoldEvents(true);
  }

  ScopedEnv quiet_{"KVR_LOG_LEVEL", "1"};
  ScopedEnv refresh_{"KIVOR_WAF_REFRESH_MIN", "0"};  // never ticks by itself
#if !defined(_WIN32)
  ScopedEnv winver_{"KIVOR_SIM_WINVER", "6.1"};
#endif
  NetCapture net_;
  SimEngine sim_;
  rapidjson::Document config_;
  rapidjson::Document rules_;
  const std::list<unsigned int> ports_{80, 8080};
};

// One k: the cycle with the k-th allocation of the module failing, then
// the host's and the timers' way on (Recover) and a clean cycle. Answers a line
// for each check that failed, with the allocation's frames in the module;
// *reached whether the cycle made a k-th allocation at all.
std::vector<std::string> FailOneAllocation(AllocationSweep& sweep, long k,
                                           bool* reached) {
  std::snprintf(g_endLine, sizeof(g_endLine),
                "\nallocation %ld: the process ended in its cycle\n", k);
  StartCountingModuleAllocations(k);
  const Outcome failing = sweep.Run();
  StopCountingModuleAllocations();
  *reached = FailedModuleAllocation();
  const std::string site = FailedAllocationSite();
  std::snprintf(g_endLine, sizeof(g_endLine),
                "\nallocation %ld (%s): the process ended in the next cycle\n",
                k, site.c_str());
  sweep.Recover();
  const Outcome after = sweep.Run();
  if (after.stop) sweep.ResetEngine();
  g_endLine[0] = '\0';

  std::vector<std::string> broke;
  for (const Check& check : kChecks) {
    if (check.holds(failing, after)) continue;
    std::string line =
        "allocation " + std::to_string(k) + " (" + site + "): " + check.broke;
    for (const std::string& call : failing.escaped) line += " [" + call + "]";
    broke.push_back(line);
  }
  return broke;
}

// A clean cycle, counted; false when a check fails.
bool RunCleanCycle(AllocationSweep& sweep, long* count) {
  StartCountingModuleAllocations(0);
  const Outcome clean = sweep.Run();
  *count = StopCountingModuleAllocations();
  sweep.ResetEngine();
  for (const Check& check : kChecks) {
    if (!check.holds(clean, clean)) {
      ADD_FAILURE() << "a clean cycle: " << check.broke;
      return false;
    }
  }
  return true;
}

// Far more than a cycle of `count` allocations makes: a sweep that gets
// this far would run forever.
long SweepLimit(long count) { return 4 * count + 100; }

// The cycles after the first: in one process, one after another.
TEST(AllocationSweepTest, EachAllocationOfALaterCycle) {
  ASSERT_TRUE(InstallAllocationHook());
  SayWhichCycleEndsTheProcess();
  AllocationSweep sweep;
  ASSERT_TRUE(sweep.ok());
  long first = 0;
  long count = 0;
  ASSERT_TRUE(RunCleanCycle(sweep, &first));
  ASSERT_TRUE(RunCleanCycle(sweep, &count));
  std::printf("a later cycle makes %ld allocations of the module\n", count);
  std::fflush(stdout);

  bool reached = true;
  for (long k = 1; reached && k <= SweepLimit(count); ++k) {
    for (const std::string& line : FailOneAllocation(sweep, k, &reached))
      ADD_FAILURE() << line;
  }
  EXPECT_FALSE(reached) << "the sweep never reached the end";
  EXPECT_EQ(UnattributedAllocations(), 0);
}

// The first cycle of a process makes the module's singletons and its other
// state of first use; each k runs in a process of its own, this test run
// again with the environment naming k and the file for its findings.
const char kChildAllocation[] = "KQ_SWEEP_FIRST_CYCLE_ALLOCATION";
const char kChildFindings[] = "KQ_SWEEP_FINDINGS";
const char kReached[] = "reached";

TEST(AllocationSweepTest, EachAllocationOfTheFirstCycleOfAProcess) {
  ASSERT_TRUE(InstallAllocationHook());
  SayWhichCycleEndsTheProcess();
  std::string childK;
  std::string findingsPath;
  if (os::GetEnv(kChildAllocation, &childK) &&
      os::GetEnv(kChildFindings, &findingsPath)) {
    AllocationSweep sweep;
    ASSERT_TRUE(sweep.ok());
    bool reached = false;
    std::string findings;
    for (const std::string& line :
         FailOneAllocation(sweep, std::stol(childK), &reached))
      findings += line + "\n";
    WriteFile(findingsPath,
              (reached ? std::string(kReached) + "\n" : "") + findings);
    return;
  }

  long count = 0;
  {
    AllocationSweep sweep;
    ASSERT_TRUE(sweep.ok());
    ASSERT_TRUE(RunCleanCycle(sweep, &count));
  }
  std::printf("the first cycle makes %ld allocations of the module\n", count);
  std::fflush(stdout);

#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer waits a second at each process's end for reports of
  // threads still running; for a hundred short processes that would be most
  // of the test's time.
  std::string tsanOptions;
  os::GetEnv("TSAN_OPTIONS", &tsanOptions);
  ScopedEnv quickEnd("TSAN_OPTIONS",
                     (tsanOptions + ":atexit_sleep_ms=0").c_str());
#endif
  const std::string path = TempPath("findings");
  const std::string test =
      std::string("--gtest_filter=") +
      ::testing::UnitTest::GetInstance()->current_test_suite()->name() + "." +
      ::testing::UnitTest::GetInstance()->current_test_info()->name();
  bool reached = true;
  for (long k = 1; reached && k <= SweepLimit(count); ++k) {
    RemoveFile(path);
    ScopedEnv allocation(kChildAllocation, std::to_string(k).c_str());
    ScopedEnv findings(kChildFindings, path.c_str());
    const int status = os::RunThisExecutable({test, "--gtest_brief=1"});
    std::string text = ReadFile(path);
    reached = text.rfind(kReached, 0) == 0;
    if (reached) text.erase(0, sizeof(kReached));
    if (status != 0) {
      ADD_FAILURE() << "allocation " << k << ": the process ended with status "
                    << status;
      reached = true;
    }
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
         at = end + 1)
      ADD_FAILURE() << text.substr(at, end - at);
  }
  RemoveFile(path);
  EXPECT_FALSE(reached) << "the sweep never reached the end";
}

}  // namespace
}  // namespace kqtest
