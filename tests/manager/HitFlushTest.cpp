// The flush timer and the engine's threads: a hit whose call has returned
// is in the buffer, so the next flush sends it, however many other engine
// threads deliver at the same time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events/EngineEventGate.h"
#include "kvrUtil/kvrTimerTesting.h"
#include "tests/events/EventsTestUtil.h"
#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

// The whole lines written to `path` since `*offset`, which moves past them;
// a line still being written is left for the next call.
std::string NewLines(const std::string& path, std::streamoff* offset) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::string();
  file.seekg(*offset);
  std::string text((std::istreambuf_iterator<char>(file)),
                   std::istreambuf_iterator<char>());
  text.resize(text.rfind('\n') + 1);  // npos + 1 is 0
  *offset += static_cast<std::streamoff>(text.size());
  return text;
}

// Before each probe hit the other threads are let go for a round of
// hits of their own, so that they deliver while the probe's call runs and
// while the flush that follows it runs; rounds, rather than a flood, keep
// the messages to read back few.
class OtherEngineThreads {
 public:
  OtherEngineThreads(int threads, int hitsPerRound) {
    m_threads.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t)
      m_threads.emplace_back([this, hitsPerRound] { Deliver(hitsPerRound); });
  }
  ~OtherEngineThreads() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bDone = true;
    }
    m_roundStarted.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }
  void StartRound() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_nRound;
    }
    m_roundStarted.notify_all();
  }

 private:
  void Deliver(int hitsPerRound) {
    const std::vector<unsigned char> record =
        quarnsim::MakeRuleHitEvent(HitWithId("other"));
    int round = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_roundStarted.wait(lock, [&] { return m_bDone || m_nRound > round; });
        if (m_bDone) return;
        round = m_nRound;
      }
      for (int i = 0; i < hitsPerRound; ++i) {
        std::vector<unsigned char> copy(record);
        OnEngineEvent(copy.data());
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_roundStarted;
  int m_nRound = 0;
  bool m_bDone = false;
  std::vector<std::thread> m_threads;
};

TEST_F(ManagerTest, AFlushAfterAHitsReturnSendsIt) {
  const int kProbes = 400;
  Mgr()->StartTimers();
  // The largest batch, so that the probe's hit mostly waits in the buffer.
  Config()->SetWafPacketCount(CQuarnConfig::kMaxWafPacketCount);
  OtherEngineThreads others(6, 40);

  std::streamoff read = 0;
  int late = 0;
  for (int i = 0; i < kProbes && late < 3; ++i) {
    const std::string id = "probe-" + std::to_string(i);
    std::vector<unsigned char> record =
        quarnsim::MakeRuleHitEvent(HitWithId(id));
    others.StartRound();
    ASSERT_EQ(OnEngineEvent(record.data()), 0);
    ASSERT_TRUE(kvr::testing::FireTimer(CQuarnMgrTestPeer::FlushTimer()));
    // Sent by the flush, or in a full batch before it; the lines read
    // before the hit's call cannot hold it.
    if (NewLines(net_.path(), &read).find("\"rule_id\":\"" + id + "\"") ==
        std::string::npos) {
      ++late;
      ADD_FAILURE() << id << " was not sent by the flush that followed it";
    }
  }
}

}  // namespace
}  // namespace kqtest
