// The engine may deliver on several threads while the timer thread flushes:
// no hit may be lost or sent twice, and no diagnostic event lost or split.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Boundary.h"
#include "events/EngineEventGate.h"
#include "events/QuarnCallback.h"
#include "settings/QuarnConfig.h"
#include "tests/events/EventsTestUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Watchdog.h"

namespace kqtest {
namespace {

// The hits of `threads` threads, `each` apiece, with the ids "T-I" (thread
// T's I-th hit): every one sent exactly once, each thread's in its order.
// Messages go out under the buffer's mutex, so the file holds them in the
// order in which hits left the buffer.
void ExpectEveryThreadsHitsOnceInOrder(
    const std::vector<std::vector<std::string>>& batches, int threads,
    int each) {
  std::map<int, int> next;  // thread -> its next expected hit
  int total = 0;
  for (const std::vector<std::string>& batch : batches) {
    for (const std::string& id : batch) {
      const size_t dash = id.find('-');
      ASSERT_NE(dash, std::string::npos) << id;
      const int thread = std::stoi(id.substr(0, dash));
      EXPECT_EQ(std::stoi(id.substr(dash + 1)), next[thread]++) << id;
      ++total;
    }
  }
  EXPECT_EQ(total, threads * each);
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], each) << t;
}

// Thread `thread`'s `index`-th hit, with the id the check above reads.
quarnsim::EventRecord ThreadsHit(int thread, int index) {
  return quarnsim::MakeRuleHitEvent(
      HitWithId(std::to_string(thread) + "-" + std::to_string(index)));
}

class QuarnCallbackThreadTest : public ::testing::Test {
 protected:
  QuarnCallbackThreadTest()
      : settings_(CSingleton<CQuarnConfig>::NewInstance()),
        callback_(CSingleton<CQuarnCallback>::NewInstance()) {}

  LogCapture log_;
  NetCapture net_;
  CQuarnConfig* settings_;
  CQuarnCallback* callback_;
};

TEST_F(QuarnCallbackThreadTest, EveryHitIsSentExactlyOnce) {
  const int kThreads = 4;
  const int kHitsEach = 150;
  const int kBatch = 3;
  settings_->SetWafPacketCount(kBatch);

  std::atomic<bool> delivering{true};
  std::atomic<int> flushes{0};
  std::thread timer([&] {
    while (delivering) {
      callback_->FlushRuleHits();
      ++flushes;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> engine;
  engine.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    engine.emplace_back([t, &flushes] {
      // The engine's threads may be done before the timer thread runs at
      // all: they start once it flushes.
      while (flushes == 0) std::this_thread::yield();
      for (int i = 0; i < kHitsEach; ++i) {
        const quarnsim::EventRecord record = ThreadsHit(t, i);
        std::vector<unsigned char> copy(record);
        EXPECT_EQ(OnEngineEvent(copy.data()), 0);
      }
    });
  }
  for (std::thread& e : engine) e.join();
  delivering = false;
  timer.join();
  callback_->FlushRuleHits();
  ASSERT_GT(flushes, 0);

  const std::vector<std::vector<std::string>> batches = HitBatches(net_);
  for (const std::vector<std::string>& batch : batches) {
    EXPECT_GE(batch.size(), 1u);
    EXPECT_LE(batch.size(), static_cast<size_t>(kBatch));
  }
  ExpectEveryThreadsHitsOnceInOrder(batches, kThreads, kHitsEach);
}

// Without flushes every message holds exactly one batch, also while hits
// arrive together on many threads: none is left behind, none sent twice,
// each thread's in its order.
TEST_F(QuarnCallbackThreadTest, ConcurrentHitsFillWholeBatches) {
  const int kThreads = 8;
  const int kHitsEach = 60;
  const int kBatch = 4;
  settings_->SetWafPacketCount(kBatch);
  std::atomic<int> ready{0};
  std::vector<std::thread> engine;
  engine.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    engine.emplace_back([t, &ready] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();  // all start together
      for (int i = 0; i < kHitsEach; ++i) {
        const quarnsim::EventRecord record = ThreadsHit(t, i);
        std::vector<unsigned char> copy(record);
        EXPECT_EQ(OnEngineEvent(copy.data()), 0);
      }
    });
  }
  for (std::thread& e : engine) e.join();

  const std::vector<std::vector<std::string>> batches = HitBatches(net_);
  EXPECT_EQ(batches.size(), static_cast<size_t>(kThreads * kHitsEach / kBatch));
  for (const std::vector<std::string>& batch : batches) {
    EXPECT_EQ(batch.size(), static_cast<size_t>(kBatch));
  }
  ExpectEveryThreadsHitsOnceInOrder(batches, kThreads, kHitsEach);
  callback_->FlushRuleHits();
  EXPECT_EQ(HitBatches(net_).size(), batches.size())
      << "nothing was left in the buffer";
}

// Many engine threads, each delivering many hits, meet at the buffer's
// mutex while full batches go out under it: no thread may stall (the
// watchdog ends the test if one does), and every hit goes out once, in its
// thread's order. Half the threads call the hit handler itself, to see its
// answers.
TEST_F(QuarnCallbackThreadTest, ManyThreadsDeliverEveryHitOnceInOrder) {
  const int kThreads = 8;
  const int kHitsEach = 1500;
  for (int batch : {1, CQuarnConfig::kDefaultWafPacketCount}) {
    SCOPED_TRACE(batch);
    RemoveFile(net_.path());
    settings_->SetWafPacketCount(batch);
    Watchdog watchdog(std::chrono::seconds(10));
    std::vector<Watchdog::Slot*> slots;
    slots.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t)
      slots.push_back(watchdog.AddSlot("engine " + std::to_string(t)));
    watchdog.Watch(std::chrono::milliseconds(200));
    std::atomic<int> ready{0};
    std::vector<std::thread> engine;
    engine.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      engine.emplace_back([this, t, &ready, &slots] {
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        for (int i = 0; i < kHitsEach; ++i) {
          const quarnsim::EventRecord record = ThreadsHit(t, i);
          std::vector<unsigned char> copy(record);
          slots[t]->Begin("a rule hit");
          if (t % 2 == 0) {
            EXPECT_EQ(OnEngineEvent(copy.data()), 0);
          } else {
            // The handler's own answer, which the engine is not told: an
            // accepted hit answers 0, whether it fills a batch or not.
            const EngineEvent event(copy.data());
            EXPECT_EQ(callback_->HandleWafRuleHit(&event), 0);
          }
          slots[t]->End();
        }
      });
    }
    for (std::thread& e : engine) e.join();
    callback_->FlushRuleHits();
    ExpectEveryThreadsHitsOnceInOrder(HitBatches(net_), kThreads, kHitsEach);
  }
}

// Payloads of every size meet in the buffer, whose spare records keep the
// memory of small texts only: each arrives whole, with its own length,
// once.
TEST_F(QuarnCallbackThreadTest, HitsOfEverySizeArriveWhole) {
  const int kThreads = 6;
  const int kHitsEach = 200;
  const size_t kSizes[] = {20, 3000, 6000, 40000};
  const auto payload = [&kSizes](int thread, int index) {
    return std::string(kSizes[(thread + index) % 4],
                       static_cast<char>('a' + (thread * 7 + index) % 26));
  };
  settings_->SetWafPacketCount(CQuarnConfig::kDefaultWafPacketCount);
  std::atomic<int> ready{0};
  std::vector<std::thread> engine;
  engine.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    engine.emplace_back([t, &ready, &payload] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (int i = 0; i < kHitsEach; ++i) {
        quarnsim::RuleHit hit =
            HitWithId(std::to_string(t) + "-" + std::to_string(i));
        hit.payload = payload(t, i);
        std::vector<unsigned char> record = quarnsim::MakeRuleHitEvent(hit);
        EXPECT_EQ(OnEngineEvent(record.data()), 0);
      }
    });
  }
  for (std::thread& e : engine) e.join();
  callback_->FlushRuleHits();

  ExpectEveryThreadsHitsOnceInOrder(HitBatches(net_), kThreads, kHitsEach);
  int checked = 0;
  for (const std::string& body : Bodies(net_, "T_MSG_WAF_RULE_HIT")) {
    rapidjson::Document doc;
    ParseBody(body, &doc);
    for (const rapidjson::Value& hit : doc["payload"].GetArray()) {
      const std::string id = Text(hit["rule_id"]);
      const size_t dash = id.find('-');
      const std::string expected = payload(std::stoi(id.substr(0, dash)),
                                           std::stoi(id.substr(dash + 1)));
      EXPECT_EQ(hit["len"].GetInt(), static_cast<int>(expected.size())) << id;
      EXPECT_TRUE(Text(hit["content"]) == expected) << id;
      ++checked;
    }
  }
  EXPECT_EQ(checked, kThreads * kHitsEach);
}

TEST_F(QuarnCallbackThreadTest, ConcurrentDiagnosticEventsAreSummedWhole) {
  const int kThreads = 4;
  const int kEventsEach = 50;
  const int kInterval = 5;
  settings_->SetDiagnostic(kInterval);

  std::vector<std::thread> engine;
  engine.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    engine.emplace_back([t] {
      // Every counter of one event holds the same value: a report whose
      // entries differ would hold part of an event.
      const quarnsim::EventRecord record =
          quarnsim::MakeDiagnosticEvent(std::vector<int32_t>(11, t + 1));
      for (int i = 0; i < kEventsEach; ++i) {
        std::vector<unsigned char> copy(record);
        EXPECT_EQ(OnEngineEvent(copy.data()), 0);
      }
    });
  }
  for (std::thread& e : engine) e.join();

  const std::vector<std::vector<int>> reports = DiagnosticReports(net_);
  ASSERT_EQ(reports.size(),
            static_cast<size_t>(kThreads * kEventsEach / kInterval));
  long long sum = 0;
  for (const std::vector<int>& report : reports) {
    ASSERT_EQ(report.size(), 11u);
    EXPECT_EQ(std::count(report.begin(), report.end(), report[0]), 11);
    EXPECT_GE(report[0], kInterval * 1);
    EXPECT_LE(report[0], kInterval * kThreads);
    sum += report[0];
  }
  EXPECT_EQ(sum, static_cast<long long>(kEventsEach) * (1 + 2 + 3 + 4));
  EXPECT_EQ(log_.Count("report waf diagnostic data"),
            static_cast<int>(reports.size()));
}

}  // namespace
}  // namespace kqtest
