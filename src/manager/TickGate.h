// The gate that the manager's timer ticks pass on their way in, and that the
// manager's end shuts.
//
// The agent's timer base stops an owner's timers only in its own destructor,
// after the owner's members are gone, and a tick may come in between. So
// the owner's end shuts the gate first and waits for the ticks inside it;
// a tick that arrives afterwards is turned away at the gate and does
// nothing. A tick passes the gate with a TickGate::Pass on its stack.
//
// Threads: any thread may pass, and several at once; Close and Shut may be
// called on any thread, also from inside a pass. A pass takes no lock on
// its way in and is never held up: it only counts itself. The waiting of
// Close is asleep (a condition variable), bounded, and takes the gate's
// lock (docs/design.md), inside which nothing else is called.
#ifndef KIVORQUARN_MANAGER_TICKGATE_H_
#define KIVORQUARN_MANAGER_TICKGATE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class TickGate {
 public:
  TickGate() = default;
  TickGate(const TickGate&) = delete;
  TickGate& operator=(const TickGate&) = delete;

  // One tick's way through: in (Entered()) while the gate is open, turned
  // away once it is shut. Lives on the tick's stack; its end lets the
  // gate's closer go on.
  class Pass {
   public:
    explicit Pass(TickGate* gate);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    bool Entered() const { return m_bEntered; }

   private:
    friend class TickGate;
    TickGate* m_pGate;
    bool m_bEntered;
    const Pass* m_pOuter;  // the pass this thread made before, or null
  };

  // Shuts the gate for good and waits, at most `limit`, until no pass is
  // inside but those of the calling thread (a close from inside a tick does
  // not wait for itself). True when none is left; false when one was still
  // inside at the limit (a stuck tick must not hang the process's end).
  bool Close(std::chrono::milliseconds limit);

  // Shuts the gate for good without waiting and without the gate's lock: the
  // process ends, its other threads are gone, and one of them may have died
  // holding that lock.
  void Shut();

 private:
  int PassesOfThisThread() const;
  void Left();

  // The pass counts itself in before it looks at the gate, and the closer
  // shuts the gate before it looks at the count: with both in one total
  // order, either the pass finds the gate shut or the closer finds the pass.
  std::atomic<bool> m_bShut{false};
  std::atomic<int> m_nInside{0};
  // Set by Close before it shuts the gate: a closer may sleep, and a pass
  // that leaves wakes it. Shut alone sets nothing here, so that no pass
  // touches the lock once the process ends.
  std::atomic<bool> m_bWaitedFor{false};
  // Only for the closer's sleep: a pass that leaves takes the lock before it
  // wakes the closer, so the wake cannot fall between the closer's look at
  // the count and its sleep. Guards no data of its own.
  std::mutex m_mutex;
  std::condition_variable m_left;
};

// The gate of the manager's ticks. Never destroyed: a tick may come after
// the manager is gone, while the process's statics are torn down.
TickGate& ManagerTickGate();

#endif  // KIVORQUARN_MANAGER_TICKGATE_H_
