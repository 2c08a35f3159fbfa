// Periodic timers of CTimerEvent objects, dispatched on one thread of the
// library's own.
//
// The service state is allocated once and never freed, and the timer thread
// is never joined: a tick that comes late in process exit must still find
// valid state. The state lock is never held while a timeEvent runs, so a
// callback may start timers, fire others or destroy objects (itself too).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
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

// How often a waiter looks again: for the state lock once yielding has not
// got it, and for a running call that may end without a notification (the
// timer thread killed at exit).
const auto kLockRetryInterval = std::chrono::milliseconds(1);
const auto kRunningCallRecheck = std::chrono::milliseconds(50);

using Lock = std::unique_lock<std::mutex>;

using timer::Clock;
using timer::DueAfter;
using timer::FireRequest;
using timer::TimerCall;

// An owner's timers stop only in the base's destructor, after the owner's
// own destructor has run: a tick dispatched in that moment finds either the
// owner's table or the base's. Either leads to a safe call (the owner shut
// its ticks out before it went; the base's timeEvent does nothing), and the
// destructor waits for the call before the owner's storage goes.

struct Timer {
  CTimerEvent* owner;
  unsigned long long period;  // milliseconds
  bool scheduled;             // false: never fires on its own
  Clock::time_point due;
};

struct TimerState {
  std::mutex mutex;
  std::condition_variable wake;  // to the timer thread: new work
  std::condition_variable idle;  // from it: a call or a request ended
  std::map<int, Timer> timers;
  std::deque<FireRequest*> requests;
  int lastId = 0;
  bool threadStarted = false;
  std::thread::id threadId;
  CTimerEvent* running = nullptr;  // owner whose timeEvent runs right now
  int runningId = 0;               // and the timer it runs for
  os::ThreadWatch watch;
};

TimerState& State() {
  static TimerState* state = new TimerState;
  return *state;
}

bool OnTimerThread(const TimerState& s) {
  return s.threadStarted && std::this_thread::get_id() == s.threadId;
}

// Runs one callback with the lock released.
void Dispatch(TimerState& s, Lock& lock, CTimerEvent* owner, int id) {
  s.running = owner;
  s.runningId = id;
  lock.unlock();
  TimerCall::Run(owner, id);
  lock.lock();
  s.running = nullptr;
  s.runningId = 0;
  s.idle.notify_all();
}

// Takes the state lock unless the timer thread is gone: after Windows killed
// it at exit, possibly while it held the lock, waiting would never end.
bool LockUnlessThreadGone(TimerState& s, Lock& lock) {
  for (int tries = 0; !lock.try_lock(); ++tries) {
    if (s.watch.Gone()) return false;
    if (tries < 100) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(kLockRetryInterval);
    }
  }
  return true;
}

// Waits until no call of `owner` (of timer `id`, or of any timer for 0)
// runs. On the timer thread the running call is the caller itself.
void WaitWhileRunning(TimerState& s, Lock& lock, const CTimerEvent* owner,
                      int id) {
  if (OnTimerThread(s)) return;
  while (s.running == owner && (id == 0 || s.runningId == id) &&
         !s.watch.Gone()) {
    s.idle.wait_for(lock, kRunningCallRecheck);
  }
}

std::map<int, Timer>::iterator NextDue(TimerState& s) {
  auto next = s.timers.end();
  for (auto it = s.timers.begin(); it != s.timers.end(); ++it) {
    if (!it->second.scheduled) continue;
    if (next == s.timers.end() || it->second.due < next->second.due) next = it;
  }
  return next;
}

void TimerThread(TimerState* state) {
  TimerState& s = *state;
  s.watch.WatchCurrentThread();
  Lock lock(s.mutex);
  for (;;) {
    if (!s.requests.empty()) {
      FireRequest* request = s.requests.front();
      s.requests.pop_front();
      auto it = s.timers.find(request->id);
      if (it != s.timers.end()) {
        Dispatch(s, lock, it->second.owner, request->id);
        request->ran = true;
      }
      request->done = true;
      s.idle.notify_all();
      continue;
    }
    auto next = NextDue(s);
    if (next == s.timers.end()) {
      s.wake.wait(lock);
      continue;
    }
    const Clock::time_point now = Clock::now();
    // A copy: the wait reads the deadline again after the lock was released,
    // when the timer may be gone.
    const Clock::time_point due = next->second.due;
    if (now < due) {
      s.wake.wait_until(lock, due);
      continue;
    }
    Timer& timer = next->second;
    timer.scheduled = DueAfter(now, timer.period, &timer.due);
    Dispatch(s, lock, timer.owner, next->first);
  }
}

void StartThreadLocked(TimerState& s) {
  if (s.threadStarted) return;
  try {
    std::thread thread(TimerThread, &s);
    s.threadId = thread.get_id();
    thread.detach();
    s.threadStarted = true;
  } catch (const std::system_error&) {
    // No thread: timers exist but never run; the next start tries again.
  }
}

std::atomic<testing::StartTimerHook> g_startTimerHook{nullptr};

int NextIdLocked(TimerState& s) {
  do {
    s.lastId = s.lastId >= 0x7fffffff ? 1 : s.lastId + 1;
  } while (s.timers.count(s.lastId) != 0);
  return s.lastId;
}

}  // namespace

CTimerEvent::CTimerEvent() {}

// A copy is a new owner: the timers stay with the original.
CTimerEvent::CTimerEvent(const CTimerEvent&) {}

CTimerEvent& CTimerEvent::operator=(const CTimerEvent&) { return *this; }

// Not virtual: it runs as the last step of destroying an owner of any type,
// after the owner's own destructor, since owners are destroyed as what they
// are. A tick that comes in between finds the base's timeEvent, which does
// nothing.
CTimerEvent::~CTimerEvent() {
  TimerState& s = State();
  Lock lock(s.mutex, std::defer_lock);
  if (!LockUnlessThreadGone(s, lock)) return;
  for (auto it = s.timers.begin(); it != s.timers.end();) {
    if (it->second.owner == this) {
      it = s.timers.erase(it);
    } else {
      ++it;
    }
  }
  WaitWhileRunning(s, lock, this, 0);
}

int CTimerEvent::startTimer(unsigned long long milliseconds) {
  TimerState& s = State();
  Lock lock(s.mutex);
  const int id = NextIdLocked(s);
  Timer timer{this, milliseconds, false, Clock::time_point()};
  timer.scheduled = DueAfter(Clock::now(), milliseconds, &timer.due);
  s.timers[id] = timer;
  StartThreadLocked(s);
  s.wake.notify_all();
  lock.unlock();
  const testing::StartTimerHook hook = g_startTimerHook.load();
  if (hook != nullptr) hook(this, id);
  return id;
}

void CTimerEvent::timeEvent(int) {}

namespace testing {

void SetStartTimerHookForTesting(StartTimerHook hook) {
  g_startTimerHook.store(hook);
}

bool KillTimer(CTimerEvent* owner, int id) {
  TimerState& s = State();
  Lock lock(s.mutex, std::defer_lock);
  if (!LockUnlessThreadGone(s, lock)) return false;
  auto it = s.timers.find(id);
  if (it == s.timers.end() || it->second.owner != owner) return false;
  s.timers.erase(it);
  WaitWhileRunning(s, lock, owner, id);
  return true;
}

bool FireTimer(int id) {
  TimerState& s = State();
  Lock lock(s.mutex);
  auto it = s.timers.find(id);
  if (it == s.timers.end()) return false;
  if (OnTimerThread(s)) {
    CTimerEvent* owner = it->second.owner;
    lock.unlock();
    TimerCall::Run(owner, id);
    return true;
  }
  if (!s.threadStarted) return false;
  FireRequest request{id, false, false};
  s.requests.push_back(&request);
  s.wake.notify_all();
  while (!request.done) s.idle.wait(lock);
  return request.ran;
}

std::vector<int> TimerIds(const CTimerEvent* owner) {
  TimerState& s = State();
  Lock lock(s.mutex);
  std::vector<int> ids;
  for (const auto& timer : s.timers) {
    if (timer.second.owner == owner) ids.push_back(timer.first);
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
  auto it = s.timers.find(id);
  return it == s.timers.end() ? 0 : it->second.period;
}

long long TimerDueInMs(int id) {
  TimerState& s = State();
  Lock lock(s.mutex);
  auto it = s.timers.find(id);
  if (it == s.timers.end() || !it->second.scheduled) return -1;
  const Clock::time_point now = Clock::now();
  if (it->second.due <= now) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(it->second.due -
                                                               now)
      .count();
}

}  // namespace testing

}  // namespace kvr
