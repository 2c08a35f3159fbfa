// Periodic timers of CTimerEvent objects, the edge flavour: each timer on a
// thread of its own, so that ticks of different timers run at the same
// time; the timer list locked while a tick runs, so that startTimer from
// another thread waits until no tick runs; and a destructor that stops the
// owner's timers without waiting for a tick that runs. All of it is within
// what the agent's contract allows (it says only that timeEvent runs on a
// thread of the library's own, once per period), at the other end of it
// from Timer.cpp.
//
// The service state is allocated once and never freed, and timer threads are
// never joined: a tick that comes late in process exit must still find valid
// state. A timer's thread stays once its timer is stopped and its last call
// has returned, asleep for good: a thread that ends runs the C++ runtime's
// thread exit, and one that the process's end kills in the middle of it
// leaves the runtime's locks held for the libraries' own ends (seen under
// Wine: the end of libstdc++-6.dll waiting for good, as the owners' static
// destructors stop their timers just before ExitProcess).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kivorQuarn/host/kvrUtil.h"
#include "kvrUtil/ThreadWatch.h"
#include "kvrUtil/TimerCommon.h"
#include "kvrUtil/kvrTimerTesting.h"

namespace kvr {

namespace {

using timer::Clock;
using timer::DueAfter;
using timer::FireRequest;
using timer::TimerCall;
using Lock = std::unique_lock<std::mutex>;

// How often a destructor at exit looks again for the state lock, which a
// thread that Windows killed may hold for good.
const auto kLockRetryInterval = std::chrono::milliseconds(1);

// One timer and its thread. Guarded by the state lock, but for `id` and
// `owner`, which never change.
struct Timer {
  int id = 0;
  CTimerEvent* owner = nullptr;
  unsigned long long period = 0;  // milliseconds
  bool scheduled = false;         // false: never fires on its own
  Clock::time_point due;
  bool stopped = false;  // by its owner's end or KillTimer: never runs again
  bool running = false;  // its thread is inside the owner's timeEvent
  bool threadStarted = false;
  std::thread::id thread;
  std::deque<FireRequest*> requests;
  std::condition_variable wake;  // to its thread: due, a request, the stop
};

struct TimerState {
  std::mutex mutex;
  // From the timer threads: a call or a request ended.
  std::condition_variable idle;
  std::map<int, std::shared_ptr<Timer>> timers;
  int lastId = 0;
  int ticksRunning = 0;  // timer threads inside a timeEvent right now
  // A thread of the service's own that only waits, for good: Windows ends
  // it at exit together with the timer threads, before the destructors of
  // static owners run, and its end tells those destructors that a thread
  // that held the state lock will never let it go.
  bool sentinelStarted = false;
  os::ThreadWatch sentinel;
};

TimerState& State() {
  static TimerState* state = new TimerState;
  return *state;
}

// The timeEvent calls that this thread is running right now: at most one,
// on a timer thread (a FireTimer from inside a tick of the same timer runs
// its call directly and is not counted).
thread_local int t_ticksOfThisThread = 0;

void Sentinel(TimerState* s) {
  s->sentinel.WatchCurrentThread();
  std::mutex mutex;
  std::condition_variable never;  // never notified
  Lock lock(mutex);
  for (;;) never.wait(lock);
}

void StartSentinelLocked(TimerState& s) {
  if (s.sentinelStarted) return;
  try {
    std::thread(Sentinel, &s).detach();
    s.sentinelStarted = true;
  } catch (const std::system_error&) {
    // Without it a destructor at exit waits for the lock as anywhere else.
  }
}

// Takes the state lock unless the process is ending on Windows, where a
// killed timer thread may have held it.
bool LockUnlessProcessEnds(TimerState& s, Lock& lock) {
  for (int tries = 0; !lock.try_lock(); ++tries) {
    if (s.sentinel.Gone()) return false;
    if (tries < 100) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(kLockRetryInterval);
    }
  }
  return true;
}

// Runs one call of the timer's owner with the lock released, counted among
// the running ticks so that startTimer waits for it.
void RunTick(TimerState& s, Lock& lock, Timer& t) {
  t.running = true;
  ++s.ticksRunning;
  ++t_ticksOfThisThread;
  lock.unlock();
  TimerCall::Run(t.owner, t.id);
  lock.lock();
  --t_ticksOfThisThread;
  --s.ticksRunning;
  t.running = false;
  s.idle.notify_all();
}

// `timer` is the thread's own reference (std::thread keeps its copy for the
// thread's life): the record outlives its place on the list.
void TimerThread(TimerState* state, const std::shared_ptr<Timer>& timer) {
  TimerState& s = *state;
  Timer& t = *timer;
  Lock lock(s.mutex);
  for (;;) {
    if (!t.requests.empty()) {
      FireRequest* request = t.requests.front();
      t.requests.pop_front();
      if (!t.stopped) {
        RunTick(s, lock, t);
        request->ran = true;
      }
      request->done = true;
      s.idle.notify_all();
      continue;
    }
    if (t.stopped) {
      t.wake.wait(lock);  // stays, asleep (above); requests are still answered
      continue;
    }
    if (!t.scheduled) {
      t.wake.wait(lock);
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (now < t.due) {
      // A copy: the wait reads the deadline again after the lock was
      // released.
      const Clock::time_point due = t.due;
      t.wake.wait_until(lock, due);
      continue;
    }
    t.scheduled = DueAfter(now, t.period, &t.due);
    RunTick(s, lock, t);
  }
}

// Marks the timer stopped and takes it off the list; its thread answers the
// requests still queued (not run) and sleeps for good. No wait for a call
// that runs.
void StopLocked(TimerState& s,
                std::map<int, std::shared_ptr<Timer>>::iterator it) {
  Timer& t = *it->second;
  t.stopped = true;
  t.scheduled = false;
  t.wake.notify_all();
  s.timers.erase(it);
}

int NextIdLocked(TimerState& s) {
  do {
    s.lastId = s.lastId >= 0x7fffffff ? 1 : s.lastId + 1;
  } while (s.timers.count(s.lastId) != 0);
  return s.lastId;
}

std::atomic<testing::StartTimerHook> g_startTimerHook{nullptr};

std::shared_ptr<Timer> FindLocked(TimerState& s, int id) {
  auto it = s.timers.find(id);
  return it == s.timers.end() ? nullptr : it->second;
}

}  // namespace

CTimerEvent::CTimerEvent() {}

// A copy is a new owner: the timers stay with the original.
CTimerEvent::CTimerEvent(const CTimerEvent&) {}

CTimerEvent& CTimerEvent::operator=(const CTimerEvent&) { return *this; }

// Stops the owner's timers and returns at once: a tick of this owner that
// runs on its timer's thread goes on, on an object that is being destroyed
// (an owner that needs it finished waits for it itself, before this runs).
// A tick dispatched in the moment the destructors run finds the owner's
// table or the base's, whose timeEvent does nothing.
CTimerEvent::~CTimerEvent() {
  TimerState& s = State();
  Lock lock(s.mutex, std::defer_lock);
  if (!LockUnlessProcessEnds(s, lock)) return;
  for (auto it = s.timers.begin(); it != s.timers.end();) {
    auto next = std::next(it);
    if (it->second->owner == this) StopLocked(s, it);
    it = next;
  }
}

// The list is locked while a tick runs: from any thread but a timer thread,
// this waits until no tick runs. From inside a tick it waits only for the
// others (waiting for itself would never end).
int CTimerEvent::startTimer(unsigned long long milliseconds) {
  TimerState& s = State();
  Lock lock(s.mutex);
  s.idle.wait(lock, [&s] { return s.ticksRunning <= t_ticksOfThisThread; });
  StartSentinelLocked(s);
  auto t = std::make_shared<Timer>();
  t->id = NextIdLocked(s);
  t->owner = this;
  t->period = milliseconds;
  t->scheduled = DueAfter(Clock::now(), milliseconds, &t->due);
  try {
    std::thread thread(TimerThread, &s, t);
    t->thread = thread.get_id();
    thread.detach();
    t->threadStarted = true;
  } catch (const std::system_error&) {
    // No thread: the timer exists but never runs, and cannot be fired.
  }
  s.timers[t->id] = t;
  lock.unlock();
  const testing::StartTimerHook hook = g_startTimerHook.load();
  if (hook != nullptr) hook(this, t->id);
  return t->id;
}

void CTimerEvent::timeEvent(int) {}

namespace testing {

void SetStartTimerHookForTesting(StartTimerHook hook) {
  g_startTimerHook.store(hook);
}

bool KillTimer(CTimerEvent* owner, int id) {
  TimerState& s = State();
  Lock lock(s.mutex, std::defer_lock);
  if (!LockUnlessProcessEnds(s, lock)) return false;
  auto it = s.timers.find(id);
  if (it == s.timers.end() || it->second->owner != owner) return false;
  std::shared_ptr<Timer> t = it->second;
  StopLocked(s, it);
  // Unlike the owner's end, this waits for the timer's call (but not from
  // inside it).
  if (std::this_thread::get_id() != t->thread) {
    s.idle.wait(lock, [&t] { return !t->running; });
  }
  return true;
}

bool FireTimer(int id) {
  TimerState& s = State();
  Lock lock(s.mutex);
  std::shared_ptr<Timer> t = FindLocked(s, id);
  if (t == nullptr) return false;
  if (t->threadStarted && std::this_thread::get_id() == t->thread) {
    CTimerEvent* owner = t->owner;
    lock.unlock();
    TimerCall::Run(owner, id);
    return true;
  }
  if (!t->threadStarted) return false;
  FireRequest request{id, false, false};
  t->requests.push_back(&request);
  t->wake.notify_all();
  s.idle.wait(lock, [&request] { return request.done; });
  return request.ran;
}

std::vector<int> TimerIds(const CTimerEvent* owner) {
  TimerState& s = State();
  Lock lock(s.mutex);
  std::vector<int> ids;
  for (const auto& timer : s.timers) {
    if (timer.second->owner == owner) ids.push_back(timer.first);
  }
  return ids;
}

bool TimerExists(int id) {
  TimerState& s = State();
  Lock lock(s.mutex);
  return s.timers.count(id) != 0;
}

unsigned long long TimerPeriod(int id) {
  TimerState& s = State();
  Lock lock(s.mutex);
  std::shared_ptr<Timer> t = FindLocked(s, id);
  return t == nullptr ? 0 : t->period;
}

long long TimerDueInMs(int id) {
  TimerState& s = State();
  Lock lock(s.mutex);
  std::shared_ptr<Timer> t = FindLocked(s, id);
  if (t == nullptr || !t->scheduled) return -1;
  const Clock::time_point now = Clock::now();
  if (t->due <= now) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(t->due - now)
      .count();
}

}  // namespace testing

}  // namespace kvr
