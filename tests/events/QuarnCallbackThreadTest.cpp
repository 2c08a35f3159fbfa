// The engine may deliver on several threads while the timer thread flushes:
// no hit may be lost or sent twice, and no diagnostic event lost or split.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "events/QuarnCallback.h"
#include "settings/QuarnConfig.h"
#include "tests/events/EventsTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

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
  for (int t = 0; t < kThreads; ++t) {
    engine.emplace_back([t, &flushes] {
      // The engine's threads may be done before the timer thread runs at
      // all: they start once it flushes.
      while (flushes == 0) std::this_thread::yield();
      for (int i = 0; i < kHitsEach; ++i) {
        const quarnsim::EventRecord record = quarnsim::MakeRuleHitEvent(
            HitWithId(std::to_string(t) + "-" + std::to_string(i)));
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

  // Messages go out under the buffer's mutex, so the file holds them in the
  // order in which hits left the buffer: each thread's hits in its order.
  std::map<int, int> next;  // thread -> its next expected hit
  int total = 0;
  for (const std::vector<std::string>& batch : HitBatches(net_)) {
    EXPECT_GE(batch.size(), 1u);
    EXPECT_LE(batch.size(), static_cast<size_t>(kBatch));
    for (const std::string& id : batch) {
      const size_t dash = id.find('-');
      ASSERT_NE(dash, std::string::npos) << id;
      const int thread = std::stoi(id.substr(0, dash));
      EXPECT_EQ(std::stoi(id.substr(dash + 1)), next[thread]++) << id;
      ++total;
    }
  }
  EXPECT_EQ(total, kThreads * kHitsEach);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kHitsEach) << t;
}

// Without flushes every message holds exactly one batch, also while hits
// arriving together are handed from thread to thread: none is left behind,
// none sent twice, each thread's in its order.
TEST_F(QuarnCallbackThreadTest, ConcurrentHitsFillWholeBatches) {
  const int kThreads = 8;
  const int kHitsEach = 60;
  const int kBatch = 4;
  settings_->SetWafPacketCount(kBatch);
  std::atomic<int> ready{0};
  std::vector<std::thread> engine;
  for (int t = 0; t < kThreads; ++t) {
    engine.emplace_back([t, &ready] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();  // all start together
      for (int i = 0; i < kHitsEach; ++i) {
        const quarnsim::EventRecord record = quarnsim::MakeRuleHitEvent(
            HitWithId(std::to_string(t) + "-" + std::to_string(i)));
        std::vector<unsigned char> copy(record);
        EXPECT_EQ(OnEngineEvent(copy.data()), 0);
      }
    });
  }
  for (std::thread& e : engine) e.join();

  std::map<int, int> next;
  int total = 0;
  const std::vector<std::vector<std::string>> batches = HitBatches(net_);
  EXPECT_EQ(batches.size(), static_cast<size_t>(kThreads * kHitsEach / kBatch));
  for (const std::vector<std::string>& batch : batches) {
    EXPECT_EQ(batch.size(), static_cast<size_t>(kBatch));
    for (const std::string& id : batch) {
      const size_t dash = id.find('-');
      ASSERT_NE(dash, std::string::npos) << id;
      const int thread = std::stoi(id.substr(0, dash));
      EXPECT_EQ(std::stoi(id.substr(dash + 1)), next[thread]++) << id;
      ++total;
    }
  }
  EXPECT_EQ(total, kThreads * kHitsEach);
  callback_->FlushRuleHits();
  EXPECT_EQ(HitBatches(net_).size(), batches.size())
      << "nothing was left in the buffer";
}

TEST_F(QuarnCallbackThreadTest, ConcurrentDiagnosticEventsAreSummedWhole) {
  const int kThreads = 4;
  const int kEventsEach = 50;
  const int kInterval = 5;
  settings_->SetDiagnostic(kInterval);

  std::vector<std::thread> engine;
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
