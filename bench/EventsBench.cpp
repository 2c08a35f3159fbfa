// Rule hits arrive on the engine's thread, which waits for the callback:
// for the buffering of every hit, and for the serialization and the send of
// the batch on the hit that fills it. The whole path, per hit, is measured
// against what serializing one hit alone costs, which is the work the
// server needs; the rest (time of receipt, text conversion, allocations,
// the hit buffer's mutex, the send) should not cost more than that again.
// Several engine threads deliver at once in the field and meet at the hit
// buffer's mutex, under which a full batch is also sent.
//
// Threaded runs measure wall-clock time too: their Time is the wall time
// over the hits of all threads, their CPU the CPU time of all threads over
// the same hits. The paced runs deliver at the rates the users' engines
// see instead of as fast as they can, and time each call's own CPU.
#include <benchmark/benchmark.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "AllocationCount.h"
#include "engine_event.h"
#include "events/EngineEventGate.h"
#include "events/QuarnCallback.h"
#include "events/WafReports.h"
#include "settings/QuarnConfig.h"

namespace {

// A typical hit: a short request that matched an injection rule.
quarnsim::EventRecord SampleHitRecord(int n) {
  quarnsim::RuleHit hit;
  hit.source_ip = 0xC0A8010A;
  hit.dest_ip = 0x0A000005;
  hit.source_port = 51000;
  hit.dest_port = 80;
  hit.action = 1;
  hit.rule_id = "1000" + std::to_string(n);
  hit.payload =
      "GET /index.php?id=1%27%20OR%20%271%27=%271 HTTP/1.1\r\nHost: x\r\n\r\n";
  return quarnsim::MakeRuleHitEvent(hit);
}

// What the callback writes a hit's text from, for a record of
// SampleHitRecord. The payload is ASCII, so its UTF-8 form is itself; the
// time of receipt has the length of any other.
RuleHitView SampleView(const EngineEvent& event) {
  return RuleHitView{event.RuleIdView(),
                     std::string_view(event.Payload(), event.PayloadLength()),
                     "2017-03-01 08:15:30",
                     static_cast<int32_t>(event.PayloadLength()),
                     event.SourceIp(),
                     event.DestIp(),
                     event.SourcePort(),
                     event.DestPort(),
                     event.Action()};
}

// `count` sample hits and the records the callback buffers for them.
class SampleBatch {
 public:
  explicit SampleBatch(int count) {
    for (int i = 0; i < count; ++i) {
      m_records.push_back(SampleHitRecord(i));
      m_hits.push_back(LinkedPtr<WafRuleHit>(new WafRuleHit));
    }
  }

  // Writes each hit's text afresh, as the callback does when the hit
  // arrives, and then the message's body into `body`.
  void Serialize(rapidjson::StringBuffer& body) {
    WafRuleHitList::iterator hit = m_hits.begin();
    for (const quarnsim::EventRecord& record : m_records) {
      std::string().swap((*hit)->text);  // an arriving hit's text is new
      SerializeRuleHit(SampleView(EngineEvent(record.data())), &(*hit)->text);
      ++hit;
    }
    SerializeRuleHits(m_hits, body);
  }

 private:
  std::vector<quarnsim::EventRecord> m_records;
  WafRuleHitList m_hits;
};

// With nowhere to write, the stand-in network accepts a message and drops
// it: the send costs its two environment reads and the copies of the text.
void DropNetworkMessages() {
  unsetenv("KIVOR_NET_OUT");
  unsetenv("KIVOR_NET_REFUSE");
}

// Runs once per run, before its threads start: the batch size is the run's
// argument, and the buffer starts empty, so that no hits left over from an
// earlier run are sent early.
void SetUpHitPath(const benchmark::State& state) {
  DropNetworkMessages();
  CQuarnConfig* settings = CSingleton<CQuarnConfig>::NewInstance();
  settings->SetRpWaf(true);
  settings->SetWafPacketCount(static_cast<int>(state.range(0)));
  CSingleton<CQuarnCallback>::RemoveInstance();
  CSingleton<CQuarnCallback>::NewInstance();
}

// The hits still buffered go without a flush, which would log.
void TearDownHitPath(const benchmark::State& /*state*/) {
  CSingleton<CQuarnCallback>::RemoveInstance();
}

// One engine call per iteration: every batch-th one also serializes and
// sends the batch, so the time per iteration is the time per hit. In the
// threaded runs the CPU column is the CPU time of all threads per hit (a
// thread parked on the buffer's mutex spends none, the one that wakes it
// does). allocs_per_hit counts the heap allocations: in the steady state
// the hit's text, and once per batch the message's.
void BM_RuleHitPath(benchmark::State& state) {
  quarnsim::EventRecord record = SampleHitRecord(1);
  // Once before the timing, so that the buffer's spare records exist.
  OnEngineEvent(record.data());
  const uint64_t allocationsBefore = AllocationsSoFar();
  for (auto _ : state) benchmark::DoNotOptimize(OnEngineEvent(record.data()));
  state.SetItemsProcessed(state.iterations());
  if (state.threads() == 1) {
    state.counters["allocs_per_hit"] = benchmark::Counter(
        static_cast<double>(AllocationsSoFar() - allocationsBefore),
        benchmark::Counter::kAvgIterations);
  }
}
BENCHMARK(BM_RuleHitPath)
    ->ArgName("batch")
    ->Arg(1)
    ->Arg(CQuarnConfig::kDefaultWafPacketCount)
    ->Arg(CQuarnConfig::kMaxWafPacketCount)
    ->Setup(SetUpHitPath)
    ->Teardown(TearDownHitPath);
BENCHMARK(BM_RuleHitPath)
    ->ArgName("batch")
    ->Arg(CQuarnConfig::kDefaultWafPacketCount)
    ->ThreadRange(1, 8)
    ->UseRealTime()
    ->Setup(SetUpHitPath)
    ->Teardown(TearDownHitPath);

// The saturating rows above deliver without a pause: with several threads
// they measure how the machine puts threads to sleep at the buffer's mutex
// and wakes them, which no user's engine does at the rates it sees. The
// paced rows below deliver at a given total rate, each of T threads its
// share on an absolute clock, and time the CPU of each call itself: the
// pacing's own sleeps and wake-ups fall outside it.

// A thread's CPU time in nanoseconds.
int64_t ThreadCpuNs() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Wakes its thread at its share of `rate` calls a second in all, on the
// monotonic clock, the threads' turns spread evenly over a period. A thread
// that falls behind catches up without sleeping, so the rate holds: the
// Time column (wall time per call over all threads) shows it, 1 s / rate.
class Pacer {
 public:
  Pacer(int64_t rate, int threads, int index)
      : m_periodNs(int64_t{1000000000} * threads / rate) {
    clock_gettime(CLOCK_MONOTONIC, &m_next);
    Advance(m_periodNs * index / threads);
  }
  void Wait() {
    Advance(m_periodNs);
    const clockid_t clock = CLOCK_MONOTONIC;
    while (clock_nanosleep(clock, TIMER_ABSTIME, &m_next, nullptr) == EINTR) {
    }
  }

 private:
  void Advance(int64_t ns) {
    const int64_t total = m_next.tv_nsec + ns;
    m_next.tv_sec += static_cast<time_t>(total / 1000000000);
    m_next.tv_nsec = static_cast<long>(total % 1000000000);
  }

  const int64_t m_periodNs;
  timespec m_next;
};

// The times the calling thread has gone to sleep by itself.
int64_t VoluntarySwitches() {
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// Runs `call` once per iteration, `rate` calls a second over all threads,
// and reports
//   call_ns          the mean CPU time of a call, over all threads' calls;
//                    the two clock readings around each call are counted
//                    in it, and BM_PacedNothing shows what they cost;
//   sleeps_per_call  the times a call went to sleep by itself (at a
//                    lock), per call.
template <typename Call>
void RunPaced(benchmark::State& state, int64_t rate, Call call) {
  Pacer pacer(rate, state.threads(), state.thread_index());
  int64_t callNs = 0;
  int64_t callSleeps = 0;
  for (auto _ : state) {
    pacer.Wait();
    const int64_t switches = VoluntarySwitches();
    const int64_t start = ThreadCpuNs();
    call();
    callNs += ThreadCpuNs() - start;
    callSleeps += VoluntarySwitches() - switches;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["call_ns"] = benchmark::Counter(
      static_cast<double>(callNs), benchmark::Counter::kAvgIterations);
  state.counters["sleeps_per_call"] = benchmark::Counter(
      static_cast<double>(callSleeps), benchmark::Counter::kAvgIterations);
}

// The engine's rule-hit callback at batch range(0), range(1) hits a second
// in all, from each of the run's threads in turn.
void BM_RuleHitPathPaced(benchmark::State& state) {
  quarnsim::EventRecord record = SampleHitRecord(1);
  // Once before the timing, so that the buffer's spare records exist.
  OnEngineEvent(record.data());
  RunPaced(state, state.range(1), [&record] {
    benchmark::DoNotOptimize(OnEngineEvent(record.data()));
  });
}
BENCHMARK(BM_RuleHitPathPaced)
    ->ArgNames({"batch", "rate"})
    ->Args({CQuarnConfig::kDefaultWafPacketCount, 10000})
    ->Args({CQuarnConfig::kDefaultWafPacketCount, 100000})
    ->Threads(8)
    ->Threads(1)
    ->UseRealTime()
    ->Setup(SetUpHitPath)
    ->Teardown(TearDownHitPath);

// Its yardstick: the same paced threads at range(0) calls a second, each
// doing what BM_SerializeOneHit does: one hit as a message of its own, its
// text from the engine's record and the body into a fresh buffer.
void BM_SerializeOneHitPaced(benchmark::State& state) {
  SampleBatch batch(1);
  RunPaced(state, state.range(0), [&batch] {
    rapidjson::StringBuffer body;
    batch.Serialize(body);
    benchmark::DoNotOptimize(body.GetString());
  });
}
BENCHMARK(BM_SerializeOneHitPaced)
    ->ArgName("rate")
    ->Arg(10000)
    ->Arg(100000)
    ->Threads(8)
    ->Threads(1)
    ->UseRealTime();

// The floor of call_ns: the two clock readings around nothing.
void BM_PacedNothing(benchmark::State& state) {
  RunPaced(state, state.range(0), [] { benchmark::ClobberMemory(); });
}
BENCHMARK(BM_PacedNothing)
    ->ArgName("rate")
    ->Arg(10000)
    ->Arg(100000)
    ->Threads(8)
    ->Threads(1)
    ->UseRealTime();

// The yardstick of the path: one hit serialized as a message of its own,
// its text from the engine's record and then the body into a fresh buffer,
// as the path does for a batch of one.
void BM_SerializeOneHit(benchmark::State& state) {
  SampleBatch batch(1);
  for (auto _ : state) {
    rapidjson::StringBuffer body;
    batch.Serialize(body);
    benchmark::DoNotOptimize(body.GetString());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerializeOneHit);
// The same work shares nothing between threads but the allocator: the
// yardstick of the threaded path.
BENCHMARK(BM_SerializeOneHit)->ThreadRange(1, 8)->UseRealTime();

// A larger batch spreads the message's own overhead over its hits.
void BM_SerializeRuleHitBatch(benchmark::State& state) {
  SampleBatch batch(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer body;
    batch.Serialize(body);
    benchmark::DoNotOptimize(body.GetString());
    bytes += body.GetSize();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SerializeRuleHitBatch)
    ->ArgName("batch")
    ->Arg(CQuarnConfig::kDefaultWafPacketCount)
    ->Arg(CQuarnConfig::kMaxWafPacketCount);

// With the largest batch size the first nineteen hits of a batch are only
// buffered; the twentieth, which sends the batch, is not timed.
void BM_HandleWafRuleHitBuffered(benchmark::State& state) {
  const int kBatch = CQuarnConfig::kMaxWafPacketCount;
  const int kHits = kBatch - 1;
  DropNetworkMessages();
  CSingleton<CQuarnConfig>::NewInstance()->SetWafPacketCount(kBatch);
  CQuarnCallback* callback = CSingleton<CQuarnCallback>::NewInstance();
  const quarnsim::EventRecord record = SampleHitRecord(1);
  const EngineEvent event(record.data());
  for (auto _ : state) {
    for (int i = 0; i < kHits; ++i)
      benchmark::DoNotOptimize(callback->HandleWafRuleHit(&event));
    state.PauseTiming();
    callback->HandleWafRuleHit(&event);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kHits);
}
BENCHMARK(BM_HandleWafRuleHitBuffered);

}  // namespace
