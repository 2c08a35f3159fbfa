// Helpers for the tests of the simulated engine: its entry points resolved
// by name, a driver file to install from, and a recording event callback.
#ifndef KIVORQUARN_TESTS_SIM_SIMTESTUTIL_H_
#define KIVORQUARN_TESTS_SIM_SIMTESTUTIL_H_

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_event.h"
#include "tests/support/SimEngine.h"
#include "tests/support/TestSupport.h"

namespace kqtest {

// The engine's fourteen entry points, in the engine's order.
constexpr const char* kEntryNames[] = {"kmod_is_install",
                                       "init_defense_mod",
                                       "uninit_defense_mod",
                                       "handle_module_status",
                                       "start_defense_engine",
                                       "stop_defense_engine",
                                       "set_quarn_timeout",
                                       "get_quarn_timeout",
                                       "get_guestmod_list",
                                       "tick_off_engine",
                                       "load_rule",
                                       "free_rule",
                                       "protect_ports",
                                       "is_engine_dead"};

// load_rule's record as the 32-bit engine lays it out.
struct RuleRecord {
  int rule_type;
  const char* rule_text;
  int rule_len;
};

typedef int (*EventCallback)(void*);

// The entry points, resolved by name from the loaded library the way the
// module resolves them.
struct Entries {
  int (*kmod_is_install)(char*) = nullptr;
  int (*init_defense_mod)(char*, int, EventCallback) = nullptr;
  int (*uninit_defense_mod)(int) = nullptr;
  int (*handle_module_status)(int, int) = nullptr;
  int (*start_defense_engine)() = nullptr;
  int (*stop_defense_engine)() = nullptr;
  int (*set_quarn_timeout)(int) = nullptr;
  int (*get_quarn_timeout)() = nullptr;
  int (*get_guestmod_list)() = nullptr;
  int (*tick_off_engine)() = nullptr;
  int (*load_rule)(int, RuleRecord*) = nullptr;
  int (*free_rule)(int, int) = nullptr;
  int (*protect_ports)(void*) = nullptr;
  int (*is_engine_dead)() = nullptr;

  // True when all fourteen resolved.
  bool Resolve(const SimEngine& sim) {
    bool ok = true;
    ok &= Get(sim, "kmod_is_install", &kmod_is_install);
    ok &= Get(sim, "init_defense_mod", &init_defense_mod);
    ok &= Get(sim, "uninit_defense_mod", &uninit_defense_mod);
    ok &= Get(sim, "handle_module_status", &handle_module_status);
    ok &= Get(sim, "start_defense_engine", &start_defense_engine);
    ok &= Get(sim, "stop_defense_engine", &stop_defense_engine);
    ok &= Get(sim, "set_quarn_timeout", &set_quarn_timeout);
    ok &= Get(sim, "get_quarn_timeout", &get_quarn_timeout);
    ok &= Get(sim, "get_guestmod_list", &get_guestmod_list);
    ok &= Get(sim, "tick_off_engine", &tick_off_engine);
    ok &= Get(sim, "load_rule", &load_rule);
    ok &= Get(sim, "free_rule", &free_rule);
    ok &= Get(sim, "protect_ports", &protect_ports);
    ok &= Get(sim, "is_engine_dead", &is_engine_dead);
    return ok;
  }

 private:
  template <typename Fn>
  static bool Get(const SimEngine& sim, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(sim.Symbol(name));
    return *fn != nullptr;
  }
};

// A file that exists for the test's lifetime: the engine refuses a driver
// path that names no file.
class DriverFile {
 public:
  DriverFile() : m_path(TempPath("quarn.sys")) { WriteFile(m_path, "driver"); }
  ~DriverFile() { RemoveFile(m_path); }
  DriverFile(const DriverFile&) = delete;
  DriverFile& operator=(const DriverFile&) = delete;
  char* path() { return m_path.data(); }

 private:
  std::string m_path;
};

// protect_ports's record in a buffer of exactly its size: the type and the
// stated count in machine order, then each port in network order. The count
// is the record's own, so that it can state more ports than it holds.
inline std::vector<unsigned char> PortRecordBytes(
    uint32_t type, uint32_t count, const std::vector<unsigned short>& ports) {
  std::vector<unsigned char> bytes(8);
  std::memcpy(bytes.data(), &type, 4);
  std::memcpy(&bytes[4], &count, 4);
  for (unsigned short port : ports) {
    bytes.push_back(static_cast<unsigned char>(port >> 8));
    bytes.push_back(static_cast<unsigned char>(port & 0xFF));
  }
  return bytes;
}

// The size of an engine record as its reader finds it: from its type and
// its length field. Anything else is taken to be a bare header.
inline size_t RecordSize(const unsigned char* record) {
  using namespace quarnsim;
  const int32_t type = GetInt32(record, kEventTypeOffset);
  const int32_t subtype = GetInt32(record, kEventSubTypeOffset);
  if (type == kEventTypeLog && subtype == kLogSubTypeLine) {
    return kLogTextOffset + GetUint32(record, kLogLengthOffset);
  }
  if (type == kEventTypeWaf && subtype == kWafSubTypeDiagnostic) {
    return kDiagnosticCountersOffset +
           4 * static_cast<size_t>(GetUint32(record, kDiagnosticCountOffset));
  }
  if (type == kEventTypeWaf && subtype == kWafSubTypeRuleHit) {
    return kHitPayloadOffset + GetUint32(record, kHitPayloadLengthOffset);
  }
  return kEventHeaderSize;
}

// The tests' event callback: records every delivery (a copy of the record
// and the delivering thread) and answers 100 + the delivery's index.
// Process-wide, as a plain C callback needs; each test runs in a process of
// its own.
class EventLog {
 public:
  struct Delivery {
    std::string bytes;
    std::thread::id thread;
  };

  static EventLog& Get() {
    static EventLog log;
    return log;
  }

  static int Callback(void* record) { return Get().Deliver(record); }

  void Clear() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_deliveries.clear();
    m_raw_size = 0;
    m_hook = nullptr;
  }
  // Records of raw injections are copied with this size instead.
  void SetRawSize(size_t size) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_raw_size = size;
  }
  // Runs inside the callback, before the delivery is recorded.
  void SetHook(std::function<void(int index)> hook) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_hook = std::move(hook);
  }
  std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_deliveries;
  }
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const Delivery& d : Deliveries()) {
      const unsigned char* r =
          reinterpret_cast<const unsigned char*>(d.bytes.data());
      texts.push_back(
          d.bytes.substr(quarnsim::kLogTextOffset,
                         quarnsim::GetUint32(r, quarnsim::kLogLengthOffset)));
    }
    return texts;
  }

 private:
  int Deliver(void* record) {
    const unsigned char* bytes = static_cast<const unsigned char*>(record);
    std::function<void(int)> hook;
    int index;
    size_t size;
    {
      std::lock_guard<std::mutex> lock(m_mu);
      hook = m_hook;
      index = static_cast<int>(m_deliveries.size());  // one at a time
      size = m_raw_size > 0 ? m_raw_size : RecordSize(bytes);
    }
    if (hook) hook(index);
    std::lock_guard<std::mutex> lock(m_mu);
    m_deliveries.push_back(
        Delivery{std::string(reinterpret_cast<const char*>(bytes), size),
                 std::this_thread::get_id()});
    return 100 + index;
  }

  std::mutex m_mu;
  std::vector<Delivery> m_deliveries;
  size_t m_raw_size = 0;
  std::function<void(int)> m_hook;
};

// A gate a callback can wait at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_open = true;
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mu);
    m_cv.wait(lock, [this] { return m_open; });
  }
  // Marks that someone arrived, for WaitForArrival.
  void Arrive() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_arrived = true;
    m_cv.notify_all();
  }
  void WaitForArrival() {
    std::unique_lock<std::mutex> lock(m_mu);
    m_cv.wait(lock, [this] { return m_arrived; });
  }

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_open = false;
  bool m_arrived = false;
};

// A fresh engine with its entry points resolved, and a fresh event log.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok());
    ASSERT_TRUE(e_.Resolve(sim_));
    sim_.Reset();
    EventLog::Get().Clear();
  }
  void TearDown() override {
    // Nothing may still be delivered into this test's objects.
    sim_.Reset();
    EventLog::Get().Clear();
  }

  // Installs `module` with the recording callback.
  void Install(int module) {
    ASSERT_EQ(e_.init_defense_mod(driver_.path(), module, &EventLog::Callback),
              0);
  }

  SimEngine sim_;
  Entries e_;
  DriverFile driver_;
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_SIM_SIMTESTUTIL_H_
