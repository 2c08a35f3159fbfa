// A soak of the whole module: host operations (start, stop, OnConfig,
// pushed configuration, rules and ports), timer ticks and engine events
// from many threads at once, for KQ_SOAK_SECONDS seconds (2 when unset, so
// the ordinary run of every build stays short; CI runs it for 60 s in the
// thread sanitizer build).
//
// A watchdog ends the process and names the step of each thread when one
// of them hangs. Between host operations, the manager and the engine agree
// on whether the engine runs. Afterwards: every rule hit the module
// accepted is sent exactly once, in the order its delivering thread handed
// it over, and each host operation that follows leaves the engine as it
// says. The counts of the operations are printed and recorded as test
// properties.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_event.h"
#include "kivorQuarn/WafRule.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "tests/events/EventsTestUtil.h"
#include "tests/manager/ManagerTestUtil.h"
#include "tests/support/Watchdog.h"

namespace kqtest {
namespace {

typedef std::chrono::steady_clock Clock;

// A step that takes this long is taken for a deadlock: far beyond any
// single operation, even under the thread sanitizer on a loaded machine.
const std::chrono::milliseconds kStuckLimit(30000);
const std::chrono::milliseconds kWatchPeriod(100);
// Every thread runs at least this many rounds, however short the soak.
const int kMinRounds = 20;
// Each thread emitting through the engine waits for the engine's delivery
// after this many events, so that its queue stays short.
const int kEmitBurst = 8;

double SoakSeconds() {
  // Read before the soak's threads start.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* text = std::getenv("KQ_SOAK_SECONDS");
  if (text == nullptr || *text == '\0') return 2.0;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  return (end != text && seconds > 0) ? seconds : 2.0;
}

enum Kind {
  kStart,
  kStop,
  kConfigOn,
  kConfigOff,
  kQuery,
  kStartTimers,
  kCheck,
  kPushConfig,
  kPushRules,
  kPushPorts,
  kRuleTick,
  kStatusTick,
  kFlushTick,
  kEngineHit,
  kEngineLog,
  kEngineDiagnostic,
  kDirectHit,
  kDirectDiagnostic,
  kKinds
};

const char* const kKindNames[kKinds] = {"start",      "stop",
                                        "config_on",  "config_off",
                                        "query",      "start_timers",
                                        "check",      "push_config",
                                        "push_rules", "push_ports",
                                        "rule_tick",  "status_tick",
                                        "flush_tick", "engine_hit",
                                        "engine_log", "engine_diagnostic",
                                        "direct_hit", "direct_diagnostic"};

// Pushed configuration. Hit reporting stays on throughout, so that every
// hit the engine delivers is one the module accepts; the batch size and the
// diagnostic interval change under the deliveries.
const char* const kConfigDocs[] = {
    R"({"quarn":{"enable_quarn":"1","waf":{"enable_waf":"1","rp_waf":"1","waf_packet_count":"1","diagnostic":"3"}}})",
    R"({"quarn":{"enable_quarn":"1","waf":{"enable_waf":"0","waf_packet_count":"20","diagnostic":"1"}}})",
    R"({"quarn":{"enable_quarn":"1","waf":{"enable_waf":"1","waf_packet_count":"7","diagnostic":"1440"}}})",
    R"({"quarn":{"enable_quarn":"0","waf":{"enable_waf":"1","waf_packet_count":"4"}}})",
    R"({"quarn":{"waf":{"rp_waf":"1","waf_packet_count":"2","diagnostic":"2"}}})",
};

// Pushed rule sets: loads (in the simulated engine's rule syntax, so that it
// takes them), clears, a rule the module refuses and one the engine cannot
// read (both reach the host's error-code function), and all three steps at
// once.
const char* const kRuleDocs[] = {
    R"({"custom_rule":[{"rule":"id:c1;action:1;contains:/admin"}]})",
    R"({"default_rule":[{"rule":"id:d1;action:1;contains:/etc"},{"rule":"id:d2;action:1;contains:/tmp"}]})",
    R"({"custom_rule":[],"default_rule":[]})",
    R"({"custom_rule":[{"rule":""}]})",
    R"({"default_rule":[{"rule":"d1 deny /etc"}]})",
    R"({"custom_rule":[{"rule":"id:c2;action:2;contains:c2"}],"default_rule":[{"rule":"id:d3;action:1;contains:d3"}],"port":"80|443"})",
};

const char* const kPortDocs[] = {
    R"({"port":"80|443|8080"})",
    R"({"port":"x|0|65536|8443"})",
    R"({"port":""})",
};

std::atomic<long long> g_errorReports{0};
bool CountErrorReport(const std::string& /*text*/) {
  ++g_errorReports;
  return true;
}

template <size_t N>
std::vector<std::unique_ptr<rapidjson::Document>> ParseAll(
    const char* const (&texts)[N]) {
  std::vector<std::unique_ptr<rapidjson::Document>> docs;
  for (const char* text : texts) {
    docs.emplace_back(new rapidjson::Document);
    docs.back()->Parse(text);
  }
  return docs;
}

// The rule-hit ids one delivering thread handed over, in its order.
struct HitSource {
  std::string prefix;  // "e0-", "d1-", ...
  std::vector<int> accepted;
};

// The hits of every "T_MSG_WAF_RULE_HIT" in the network stand-in's output,
// by the prefix of their ids, in the order sent. A long soak sends a few
// hundred megabytes, and parsing them under the thread sanitizer takes
// longer than the soak itself: a line at a time, the ids picked out by
// their key (the soak's payloads and ids hold no quote), the message's
// "count" checked against them. The text of the message is checked by the
// reports' own tests.
void ReadSentHits(const std::string& path,
                  std::map<std::string, std::vector<int>>* sent,
                  size_t* total) {
  static const std::string kHead =
      "{\"type\":\"T_MSG_WAF_RULE_HIT\",\"body\":{\"count\":";
  static const std::string kId = "\"rule_id\":\"";
  std::ifstream in(path.c_str(), std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, kHead.size(), kHead) != 0) continue;
    const int count = std::atoi(line.c_str() + kHead.size());
    int ids = 0;
    for (size_t at = line.find(kId); at != std::string::npos;
         at = line.find(kId, at)) {
      at += kId.size();
      const size_t end = line.find('"', at);
      const size_t dash = line.find('-', at);
      ASSERT_TRUE(end != std::string::npos && dash < end) << line;
      (*sent)[line.substr(at, dash + 1 - at)].push_back(
          std::atoi(line.c_str() + dash + 1));
      ++ids;
      ++*total;
    }
    ASSERT_EQ(ids, count) << line;
  }
}

class QuarnMgrSoakTest : public ManagerTest {
 protected:
  QuarnMgrSoakTest()
      : watchdog_(kStuckLimit),
        config_docs_(ParseAll(kConfigDocs)),
        rule_docs_(ParseAll(kRuleDocs)),
        port_docs_(ParseAll(kPortDocs)) {
    for (std::atomic<long long>& count : counts_) count = 0;
  }

  // True while the soak runs, and at least kMinRounds times per thread.
  bool Again(int* rounds) const {
    return (*rounds)++ < kMinRounds || Clock::now() < deadline_;
  }
  void Count(Kind kind) {
    counts_[kind].fetch_add(1, std::memory_order_relaxed);
  }

  void HostThread(int index, Watchdog::Slot* slot);
  void TimerThread(int index, Watchdog::Slot* slot);
  void EngineThread(int index, Watchdog::Slot* slot, HitSource* source);
  void DirectThread(int index, Watchdog::Slot* slot, HitSource* source);

  // Between two host operations (under the manager's mutex) the engine is
  // as the last one left it: started with both modules, or stopped with
  // none. No engine call fails in the soak, so no start stops half-way.
  void CheckBetweenOperations() {
    const std::string fault = CQuarnMgrTestPeer::WhileLocked([this] {
      const bool started = CQuarnMgrTestPeer::Started();
      if (sim_.IsStarted() == started && sim_.IsInstalled(2) == started &&
          sim_.IsInstalled(4) == started) {
        return std::string();
      }
      return std::string("manager started ") + (started ? "1" : "0") +
             ", engine started " + (sim_.IsStarted() ? "1" : "0") +
             ", module 2 " + (sim_.IsInstalled(2) ? "1" : "0") + ", module 4 " +
             (sim_.IsInstalled(4) ? "1" : "0");
    });
    if (fault.empty()) return;
    std::lock_guard<std::mutex> guard(fault_mutex_);
    if (faults_++ == 0) first_fault_ = fault;
  }

  void PushConfig(const char* text) {
    rapidjson::Document doc;
    doc.Parse(text);
    Mgr()->OnPushConfig(doc, doc);
  }

  Watchdog watchdog_;
  std::vector<std::unique_ptr<rapidjson::Document>> config_docs_;
  std::vector<std::unique_ptr<rapidjson::Document>> rule_docs_;
  std::vector<std::unique_ptr<rapidjson::Document>> port_docs_;
  int timers_[3] = {0, 0, 0};
  Clock::time_point deadline_;
  std::atomic<long long> counts_[kKinds];
  std::mutex fault_mutex_;
  int faults_ = 0;  // guarded by fault_mutex_
  std::string first_fault_;
};

// A small generator of its own per thread: the same sequence in every run
// and build.
uint32_t Next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

void QuarnMgrSoakTest::HostThread(int index, Watchdog::Slot* slot) {
  static const Kind kHostKinds[] = {
      kStart,      kStop,      kConfigOn,  kConfigOff, kQuery, kStartTimers,
      kPushConfig, kPushRules, kPushRules, kPushPorts, kCheck, kStart};
  CQuarnMgr* mgr = Mgr();
  CWafRule* waf = CSingleton<CWafRule>::GetInstance();
  uint32_t state = 0x5EED0000u + static_cast<uint32_t>(index);
  for (int rounds = 0; Again(&rounds);) {
    const Kind kind =
        kHostKinds[Next(&state) % (sizeof(kHostKinds) / sizeof(kHostKinds[0]))];
    const uint32_t pick = Next(&state);
    slot->Begin(kKindNames[kind]);
    int result = 0;
    switch (kind) {
      case kStart:
        mgr->StartQuarn();
        break;
      case kStop:
        mgr->StopQuarn();
        break;
      case kConfigOn:
        mgr->OnConfig(true, result);
        break;
      case kConfigOff:
        mgr->OnConfig(false, result);
        break;
      case kQuery:
        mgr->IsQuarnRunning();
        mgr->IsWafRunning();
        break;
      case kStartTimers:
        mgr->StartTimers();
        break;
      case kCheck:
        CheckBetweenOperations();
        break;
      case kPushConfig: {
        const rapidjson::Document& doc =
            *config_docs_[pick % config_docs_.size()];
        mgr->OnPushConfig(doc, doc);
        break;
      }
      case kPushRules: {
        const rapidjson::Document& doc = *rule_docs_[pick % rule_docs_.size()];
        waf->OnPushWafRule(doc, doc);
        break;
      }
      case kPushPorts: {
        const rapidjson::Document& doc = *port_docs_[pick % port_docs_.size()];
        waf->OnPushWafRule(doc, doc);
        break;
      }
      default:
        break;
    }
    slot->End();
    Count(kind);
  }
}

void QuarnMgrSoakTest::TimerThread(int index, Watchdog::Slot* slot) {
  static const Kind kTimerKinds[] = {kRuleTick, kStatusTick, kFlushTick};
  for (int rounds = 0; Again(&rounds);) {
    for (int i = 0; i < 3; ++i) {
      const int which = (i + index) % 3;
      slot->Begin(kKindNames[kTimerKinds[which]]);
      const bool fired = kvr::testing::FireTimer(timers_[which]);
      slot->End();
      ASSERT_TRUE(fired) << kKindNames[kTimerKinds[which]];
      Count(kTimerKinds[which]);
    }
  }
}

// Events through the engine: queued by this thread, delivered in queue
// order on the engine's event thread.
void QuarnMgrSoakTest::EngineThread(int index, Watchdog::Slot* slot,
                                    HitSource* source) {
  const std::vector<int> counters(11, 1);
  int seq = 0;
  for (int rounds = 0; Again(&rounds);) {
    slot->Begin("engine_emit");
    for (int i = 0; i < kEmitBurst; ++i) {
      if (i % 4 == 3) {
        if (sim_.EmitLog("soak line " + std::to_string(index)) >= 0)
          Count(kEngineLog);
      } else if (i % 8 == 6) {
        if (sim_.EmitDiagnostic(counters) >= 0) Count(kEngineDiagnostic);
      } else {
        const int n = seq++;
        const int ticket = sim_.EmitRuleHit(
            0xC0A80100u + static_cast<unsigned>(index), 0x0A000005, 51000, 80,
            1, source->prefix + std::to_string(n), "GET /soak");
        if (ticket >= 0) {
          source->accepted.push_back(n);
          Count(kEngineHit);
        }
      }
    }
    slot->End();
    slot->Begin("engine_drain");
    sim_.Drain();
    slot->End();
    // Nothing here reads the engine's call log back: it is emptied now and
    // then, so that a long soak does not keep millions of calls.
    if (index == 0 && rounds % 256 == 0) sim_.ClearCalls();
  }
}

// Events on this thread: the engine may call its callback on any thread,
// several at once.
void QuarnMgrSoakTest::DirectThread(int /*index*/, Watchdog::Slot* slot,
                                    HitSource* source) {
  typedef int (*Callback)(void*);
  const Callback callback = reinterpret_cast<Callback>(sim_.Callback());
  ASSERT_NE(callback, nullptr);
  const std::vector<int32_t> counters(11, 2);
  int seq = 0;
  for (int rounds = 0; Again(&rounds);) {
    if (rounds % 5 == 0) {
      quarnsim::EventRecord record = quarnsim::MakeDiagnosticEvent(counters);
      slot->Begin("direct_diagnostic");
      callback(record.data());
      slot->End();
      Count(kDirectDiagnostic);
      continue;
    }
    const int n = seq++;
    quarnsim::EventRecord record = quarnsim::MakeRuleHitEvent(
        HitWithId(source->prefix + std::to_string(n)));
    slot->Begin("direct_hit");
    const int answer = callback(record.data());
    slot->End();
    ASSERT_EQ(answer, 0);
    source->accepted.push_back(n);
    Count(kDirectHit);
  }
}

TEST_F(QuarnMgrSoakTest, HostTimerAndEngineThreadsForAWhile) {
  ScopedEnv quiet("KVR_LOG_LEVEL", "1");
  Mgr()->SetErrorCodeReportFunction(&CountErrorReport);
  PushConfig(kConfigDocs[0]);
  // Started first, so that the engine holds the module's callback from the
  // first event on.
  Started();
  Mgr()->StartTimers();
  timers_[0] = CQuarnMgrTestPeer::RuleTimer();
  timers_[1] = CQuarnMgrTestPeer::StatusTimer();
  timers_[2] = CQuarnMgrTestPeer::FlushTimer();

  const int kHostThreads = 4;
  const int kTimerThreads = 2;
  const int kEngineThreads = 2;
  const int kDirectThreads = 2;
  std::vector<HitSource> sources(kEngineThreads + kDirectThreads);
  std::vector<Watchdog::Slot*> slots;
  slots.reserve(kHostThreads + kTimerThreads + kEngineThreads + kDirectThreads);
  for (int i = 0; i < kHostThreads; ++i)
    slots.push_back(watchdog_.AddSlot("host" + std::to_string(i)));
  for (int i = 0; i < kTimerThreads; ++i)
    slots.push_back(watchdog_.AddSlot("timer" + std::to_string(i)));
  for (int i = 0; i < kEngineThreads; ++i) {
    sources[i].prefix = "e" + std::to_string(i) + "-";
    slots.push_back(watchdog_.AddSlot("engine" + std::to_string(i)));
  }
  for (int i = 0; i < kDirectThreads; ++i) {
    sources[kEngineThreads + i].prefix = "d" + std::to_string(i) + "-";
    slots.push_back(watchdog_.AddSlot("direct" + std::to_string(i)));
  }
  Watchdog::Slot* main_slot = watchdog_.AddSlot("main");
  watchdog_.Watch(kWatchPeriod);

  const double seconds = SoakSeconds();
  deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  size_t s = 0;
  for (int i = 0; i < kHostThreads; ++i, ++s) {
    threads.emplace_back([this, i, &slots, s] { HostThread(i, slots[s]); });
  }
  for (int i = 0; i < kTimerThreads; ++i, ++s) {
    threads.emplace_back([this, i, &slots, s] { TimerThread(i, slots[s]); });
  }
  for (int i = 0; i < kEngineThreads; ++i, ++s) {
    threads.emplace_back([this, i, &slots, &sources, s] {
      EngineThread(i, slots[s], &sources[i]);
    });
  }
  for (int i = 0; i < kDirectThreads; ++i, ++s) {
    threads.emplace_back([this, i, &slots, &sources, s] {
      DirectThread(i, slots[s], &sources[kEngineThreads + i]);
    });
  }
  for (std::thread& t : threads) t.join();

  // Whatever the engine still has queued, then whatever the buffer holds.
  main_slot->Begin("final drain and flush");
  sim_.Drain();
  ASSERT_TRUE(kvr::testing::FireTimer(timers_[2]));
  main_slot->End();

  std::string summary;
  for (int k = 0; k < kKinds; ++k) {
    const long long n = counts_[k].load();
    summary += std::string(k == 0 ? "" : ", ") + kKindNames[k] + " " +
               std::to_string(n);
    RecordProperty(kKindNames[k], std::to_string(n));
  }
  std::printf("soak: %.1f s: %s; error reports %lld\n", seconds,
              summary.c_str(), static_cast<long long>(g_errorReports.load()));

  // The manager and the engine agreed between all host operations, and
  // still do.
  CheckBetweenOperations();
  EXPECT_EQ(faults_, 0) << "first: " << first_fault_;
  EXPECT_EQ(Mgr()->IsQuarnRunning(), CQuarnMgrTestPeer::Started());

  // Every accepted hit exactly once, each thread's hits in its order.
  std::map<std::string, std::vector<int>> sent;  // prefix -> numbers, as sent
  size_t total_sent = 0;
  ReadSentHits(net_.path(), &sent, &total_sent);
  size_t total_accepted = 0;
  for (const HitSource& source : sources) {
    total_accepted += source.accepted.size();
    EXPECT_FALSE(source.accepted.empty()) << source.prefix;
    const std::vector<int>& got = sent[source.prefix];
    size_t same = 0;
    while (same < got.size() && same < source.accepted.size() &&
           got[same] == source.accepted[same]) {
      ++same;
    }
    if (same < got.size() || same < source.accepted.size()) {
      ADD_FAILURE() << source.prefix << ": " << source.accepted.size()
                    << " accepted, " << got.size() << " sent; they part at #"
                    << same << ": accepted "
                    << (same < source.accepted.size()
                            ? std::to_string(source.accepted[same])
                            : "-")
                    << ", sent "
                    << (same < got.size() ? std::to_string(got[same]) : "-");
    }
  }
  EXPECT_EQ(total_sent, total_accepted);

  // From whatever state the soak left, each host operation does what it
  // says; the table runs in order, each row from the state of the one
  // before.
  struct Step {
    const char* what;
    const char* config;  // pushed before the operation
    int op;              // 0 StopQuarn, 1 StartQuarn, 2 OnConfig(true)
    bool started;
    bool waf_on;
  };
  const Step kSteps[] = {
      {"stop", R"({"quarn":{"enable_quarn":"1","waf":{"enable_waf":"1"}}})", 0,
       false, false},
      {"start", nullptr, 1, true, true},
      {"config with the WAF off", R"({"quarn":{"waf":{"enable_waf":"0"}}})", 2,
       true, false},
      {"config with the engine off", R"({"quarn":{"enable_quarn":"0"}})", 2,
       false, false},
      {"config with both on",
       R"({"quarn":{"enable_quarn":"1","waf":{"enable_waf":"1"}}})", 2, true,
       true},
      {"stop again", nullptr, 0, false, false},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    if (step.config != nullptr) PushConfig(step.config);
    int result = -1;
    switch (step.op) {
      case 0:
        EXPECT_TRUE(Mgr()->StopQuarn());
        break;
      case 1:
        EXPECT_EQ(Mgr()->StartQuarn(), 1);
        break;
      default:
        Mgr()->OnConfig(true, result);
        EXPECT_EQ(result, 1);
        break;
    }
    EXPECT_EQ(sim_.IsStarted(), step.started);
    EXPECT_EQ(sim_.IsInstalled(2), step.started);
    EXPECT_EQ(sim_.IsInstalled(4), step.started);
    EXPECT_EQ(sim_.IsEnabled(4), step.waf_on);
    EXPECT_EQ(CQuarnMgrTestPeer::Started(), step.started);
    EXPECT_EQ(Mgr()->IsQuarnRunning(), step.started);
  }
}

}  // namespace
}  // namespace kqtest
