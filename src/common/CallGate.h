// A gate that calls from other threads pass on their way into the module,
// and that the module's end shuts: the agent's timer ticks, the engine's
// events.
//
// Such a call may come at any time, also while the module ends, and must
// then touch nothing of it. So the end shuts the gate and waits, asleep and
// bounded, for the calls inside; a call that comes afterwards is turned away
// at the gate and does nothing. A call passes the gate with a CallGate::Pass
// on its stack, made before it touches anything the end takes away and
// ended after the last such touch.
//
// Threads: any thread may pass, and several at once; Close and Shut may be
// called on any thread, also from inside a pass (a close from inside a call
// does not wait for that call). A pass never waits on its way in: it counts
// itself in and looks at the gate. On its way out it counts itself out; once
// a close waits, it does so under the gate's lock and wakes the closer, so
// that the closer, once it has seen the count fall, knows that no pass
// touches the gate or the module's data again. The gate's lock
// (docs/design.md, "Lock order") is taken alone and holds nothing else.
#ifndef KIVORQUARN_COMMON_CALLGATE_H_
#define KIVORQUARN_COMMON_CALLGATE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class CallGate {
 public:
  CallGate() = default;
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // One call's way through: in (Entered()) while the gate is open, turned
  // away once it is shut. Lives on the call's stack.
  class Pass {
   public:
    explicit Pass(CallGate* gate);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    bool Entered() const { return m_bEntered; }

   private:
    friend class CallGate;
    CallGate* const m_pGate;
    bool m_bEntered;
    const Pass* m_pOuter;  // the pass this thread made before, or null
  };

  // Shuts the gate for good and waits, at most `limit`, until no pass is
  // inside but those of the calling thread. True when none is left; false
  // when one still was at the limit: a stuck call (a hung engine or network
  // call) must not hang the module's end, and the caller then keeps what
  // that call may still use.
  bool Close(std::chrono::milliseconds limit);

  // Shuts the gate for good without waiting and without the gate's lock: the
  // process ends, its other threads are gone, and one of them may have died
  // inside a pass or holding that lock.
  void Shut();

  // How many passes are inside now, for the record of a close that ran out.
  int Inside() const;

 private:
  // m_state holds the shut bit, the waited-for bit and, above them, the count
  // of passes inside. A pass counts itself in before it looks at the bits,
  // and a closer sets the bits before it looks at the count: with both on
  // one atomic, either the pass finds the gate shut or the closer finds the
  // pass. The waited-for bit, set only by Close, sends the passes that leave
  // afterwards through the lock.
  static constexpr unsigned kShut = 1;
  static constexpr unsigned kWaitedFor = 2;
  static constexpr unsigned kOnePass = 4;

  void CountOut();  // of a pass that entered
  void TurnAway();  // counts out a pass that found the gate shut
  int PassesOfThisThread() const;

  std::atomic<unsigned> m_state{0};
  // Only for the closer's sleep; guards no data but the order of a count-out
  // and the closer's look at the count.
  std::mutex m_mutex;
  std::condition_variable m_left;
};

#endif  // KIVORQUARN_COMMON_CALLGATE_H_
