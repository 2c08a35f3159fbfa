// The timer rows: CTimerEvent's ids, threads, periods and end, and the
// readings of its threads that the contract leaves open.
//
// The probes' memory is never given back: a library may still call an
// owner after its end (what "timer-stop" looks for), and such a call must
// find the probe's memory, whose calls land in its Ticks, never freed either.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Flag.h"
#include "Rows.h"
#include "kivorQuarn/host/kvrUtil.h"

namespace agentcheck {

namespace {

using std::chrono::milliseconds;

// How many ticks run at once, over every owner that shares it.
struct Overlap {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
};

// How long a held tick waits at most: the check lets it go after kAWhile.
const std::chrono::milliseconds kHoldLimit(1000);

// What the ticks of one owner did, and how they behave: a tick may dwell a
// while, or wait while `hold` is set (at most kHoldLimit).
class Ticks {
 public:
  void Arrive(int id) {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_nCount;
    if (m_nCount == 1) {
      m_nFirstId = id;
      m_firstThread = std::this_thread::get_id();
    }
    m_threads.insert(std::this_thread::get_id());
    m_changed.notify_all();
    if (m_pOverlap != nullptr) {
      const int now = ++m_pOverlap->now;
      int most = m_pOverlap->most.load();
      while (now > most && !m_pOverlap->most.compare_exchange_weak(most, now)) {
      }
    }
    if (m_dwell.count() > 0) {
      m_changed.wait_for(lock, m_dwell, [] { return false; });
    }
    if (m_bHold) {
      ++m_nHolding;
      m_changed.notify_all();
      m_changed.wait_for(lock, kHoldLimit, [this] { return !m_bHold; });
      --m_nHolding;
    }
    if (m_pOverlap != nullptr) --m_pOverlap->now;
  }

  void SetHold(bool hold) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHold = hold;
    m_changed.notify_all();
  }
  void SetDwell(milliseconds dwell, Overlap* overlap) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dwell = dwell;
    m_pOverlap = overlap;
  }
  bool WaitForCount(int count, milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit,
                              [this, count] { return m_nCount >= count; });
  }
  // True once a tick is held; false when `limit` passed first, or a tick
  // came and went without being held (it came before the hold was set, or
  // was let go by kHoldLimit: one on the caller's own thread).
  bool WaitForHolding(milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, limit,
                       [this] { return m_nHolding > 0 || m_nCount > 0; });
    return m_nHolding > 0;
  }
  int Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCount;
  }
  int FirstId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nFirstId;
  }
  std::thread::id FirstThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firstThread;
  }
  std::set<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_nCount = 0;
  int m_nFirstId = 0;
  std::thread::id m_firstThread;
  std::set<std::thread::id> m_threads;
  bool m_bHold = false;
  int m_nHolding = 0;
  milliseconds m_dwell{0};
  Overlap* m_pOverlap = nullptr;
};

class Probe final : public kvr::CTimerEvent {
 public:
  explicit Probe(Ticks* ticks) : m_pTicks(ticks) {}
  int Start(unsigned long long period) { return startTimer(period); }

 protected:
  void timeEvent(int id) override { m_pTicks->Arrive(id); }

 private:
  Ticks* m_pTicks;
};

// Memory that is never given back, listed so that it stays reachable.
void* KeptMemory(size_t size) {
  static std::vector<void*>* kept = new std::vector<void*>;
  static std::mutex* mutex = new std::mutex;
  void* memory = ::operator new(size);
  std::lock_guard<std::mutex> lock(*mutex);
  kept->push_back(memory);
  return memory;
}

Ticks* NewTicks() { return new (KeptMemory(sizeof(Ticks))) Ticks; }
Probe* NewProbe(Ticks* ticks) {
  return new (KeptMemory(sizeof(Probe))) Probe(ticks);
}
// The owner's end, as the module's manager has it: destroyed as what it is.
void EndProbe(Probe* probe) { probe->~Probe(); }

const milliseconds kQuickPeriod(20);
const unsigned long long kQuickPeriodMs = 20;
const unsigned long long kIdlePeriodMs = 3600000;  // never comes in a check

std::string Ms(milliseconds d) { return std::to_string(d.count()) + " ms"; }

std::string Threads(size_t n) {
  return std::to_string(n) + (n == 1 ? " thread" : " threads");
}

std::string TickCount(int n) {
  return std::to_string(n) + (n == 1 ? " tick" : " ticks");
}

}  // namespace

Outcome CheckTimerIds(const Options&) {
  Ticks* ticks = NewTicks();
  Probe* probe = NewProbe(ticks);
  const int ids[] = {probe->Start(kIdlePeriodMs), probe->Start(kIdlePeriodMs),
                     probe->Start(kIdlePeriodMs)};
  EndProbe(probe);
  const std::string seen = "ids " + std::to_string(ids[0]) + ", " +
                           std::to_string(ids[1]) + " and " +
                           std::to_string(ids[2]);
  const bool nonzero = ids[0] != 0 && ids[1] != 0 && ids[2] != 0;
  const bool distinct =
      ids[0] != ids[1] && ids[1] != ids[2] && ids[0] != ids[2];
  return Outcome::If(nonzero && distinct, seen);
}

Outcome CheckTimerThread(const Options&) {
  Ticks* ticks = NewTicks();
  Probe* probe = NewProbe(ticks);
  const int id = probe->Start(kQuickPeriodMs);
  const bool arrived = ticks->WaitForCount(1, kPromptly);
  EndProbe(probe);
  if (!arrived) {
    return Outcome::Broken("no timeEvent within " + Ms(kPromptly) + " of a " +
                           Ms(kQuickPeriod) + " timer");
  }
  const std::string call =
      "timeEvent(" + std::to_string(ticks->FirstId()) + ")";
  if (ticks->FirstId() != id) {
    return Outcome::Broken(call + " for the timer started as " +
                           std::to_string(id));
  }
  if (ticks->FirstThread() == std::this_thread::get_id()) {
    return Outcome::Broken(call + " ran on the thread that called startTimer");
  }
  return Outcome::Held(call + " on a thread other than startTimer's");
}

Outcome CheckTimerPeriod(const Options&) {
  const unsigned long long periodMs = 50;
  const milliseconds window(1000);
  Ticks* ticks = NewTicks();
  Probe* probe = NewProbe(ticks);
  probe->Start(periodMs);
  std::this_thread::sleep_for(window);
  const int count = ticks->Count();
  EndProbe(probe);
  // Loose bounds: a loaded machine delays ticks, and a timer may make up
  // for a late one; a timer that ticks twice as often, or a third as often,
  // is something else.
  const long long periods = window.count() / static_cast<long long>(periodMs);
  const bool about = count >= periods / 3 && count <= periods * 3 / 2 + 1;
  return Outcome::If(about, TickCount(count) + " in " + Ms(window) + " of a " +
                                std::to_string(periodMs) + " ms timer");
}

Outcome CheckTimerStop(const Options&) {
  const milliseconds after(200);
  Ticks* ticks = NewTicks();
  Probe* probe = NewProbe(ticks);
  probe->Start(kQuickPeriodMs);
  if (!ticks->WaitForCount(2, kPromptly)) {
    EndProbe(probe);
    return Outcome::NotChecked("the timer did not tick twice");
  }
  EndProbe(probe);
  const int atEnd = ticks->Count();
  std::this_thread::sleep_for(after);
  const int late = ticks->Count() - atEnd;
  // One tick may have been on its way in as the end came.
  return Outcome::If(late <= 1, TickCount(late) + " of a " + Ms(kQuickPeriod) +
                                    " timer in the " + Ms(after) +
                                    " after its owner's end");
}

Outcome CheckTimerDestructorWaits(const Options&) {
  Ticks* ticks = NewTicks();
  Probe* probe = NewProbe(ticks);
  ticks->SetHold(true);
  probe->Start(kQuickPeriodMs);
  if (!ticks->WaitForHolding(kPromptly)) {
    ticks->SetHold(false);
    EndProbe(probe);
    return Outcome::NotChecked("no timeEvent arrived to be held");
  }
  auto ended = std::make_shared<Flag>();
  std::thread([probe, ended] {
    EndProbe(probe);
    ended->Raise();
  }).detach();
  const bool endedWhileHeld = ended->Wait(kAWhile);
  ticks->SetHold(false);
  const bool endedAfter = ended->Wait(kPromptly);
  if (endedWhileHeld) {
    return Outcome::Broken(
        "the destructor returned while its owner's timeEvent ran");
  }
  if (!endedAfter) {
    return Outcome::Broken(
        "the destructor did not return after its owner's timeEvent had");
  }
  return Outcome::Held(
      "the destructor returned once its owner's running timeEvent had");
}

Outcome CheckStartTimerDuringTick(const Options&) {
  Ticks* ticks = NewTicks();
  Probe* running = NewProbe(ticks);
  ticks->SetHold(true);
  running->Start(kQuickPeriodMs);
  if (!ticks->WaitForHolding(kPromptly)) {
    ticks->SetHold(false);
    EndProbe(running);
    return Outcome::NotChecked("no timeEvent arrived to be held");
  }
  Probe* starter = NewProbe(NewTicks());
  auto started = std::make_shared<Flag>();
  std::thread([starter, started] {
    starter->Start(kIdlePeriodMs);
    started->Raise();
  }).detach();
  const bool startedWhileHeld = started->Wait(kAWhile);
  ticks->SetHold(false);
  const bool startedAfter = started->Wait(kPromptly);
  EndProbe(running);
  if (startedAfter) EndProbe(starter);
  if (startedWhileHeld) {
    return Outcome::Held(
        "startTimer returned while another timer's timeEvent ran");
  }
  return Outcome::Broken(startedAfter
                             ? "startTimer waited until another timer's "
                               "running timeEvent had returned"
                             : "startTimer did not return");
}

Outcome CheckTimerThreads(const Options&) {
  const milliseconds dwell(30);
  Overlap* overlap = new (KeptMemory(sizeof(Overlap))) Overlap;
  Ticks* ticksA = NewTicks();
  Ticks* ticksB = NewTicks();
  ticksA->SetDwell(dwell, overlap);
  ticksB->SetDwell(dwell, overlap);
  Probe* a = NewProbe(ticksA);
  Probe* b = NewProbe(ticksB);
  a->Start(10);
  b->Start(10);
  const bool ticked =
      ticksA->WaitForCount(3, kPromptly) && ticksB->WaitForCount(3, kPromptly);
  EndProbe(a);
  EndProbe(b);
  if (!ticked) return Outcome::NotChecked("the timers did not tick thrice");
  std::set<std::thread::id> all = ticksA->Threads();
  const size_t threadsA = all.size();
  const std::set<std::thread::id> ofB = ticksB->Threads();
  all.insert(ofB.begin(), ofB.end());
  return Outcome::Held("one owner's ticks on " + Threads(threadsA) +
                       ", the other's on " + Threads(ofB.size()) + ", " +
                       Threads(all.size()) + " in all; " +
                       (overlap->most.load() > 1 ? "ticks of both ran at once"
                                                 : "never two ticks at once"));
}

}  // namespace agentcheck
