// The engine's event delivery: records queued by the engine are handed to
// their callback one at a time, in queue order, on a thread of the
// library's own, as the real engine delivers them from its own thread.
#ifndef KIVORQUARN_SIM_EVENTPUMP_H_
#define KIVORQUARN_SIM_EVENTPUMP_H_

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Os.h"
#include "quarn_user.h"

namespace quarnsim {

class EventPump {
 public:
  // What Result() answers for an event that has not been delivered, or
  // whose result is no longer kept.
  static constexpr int kNotDelivered = -1000;
  // The results of this many of the latest tickets are kept: a script that
  // runs traffic for hours must not hold one for every event since its
  // start. A power of two, so that the tickets' wrap keeps their places.
  static constexpr int kKeptResults = 1 << 16;
  // WaitForRoom() waits while the queued events hold more than this many
  // bytes.
  static constexpr size_t kQueueBudget = 1 << 20;

  EventPump();
  // Stops delivery: an event being delivered completes, the queued rest is
  // dropped, and the thread runs no code of the library afterwards.
  ~EventPump();

  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  // Queues a copy of `size` bytes for `callback` (non-null) and answers its
  // ticket: 0, 1, 2, ... since the last Reset, back to 0 after INT_MAX.
  // With `stamp` the ticket is written as the record's sequence number (its
  // first 4 bytes). Starts the thread on first use.
  int Post(quarn_event_callback callback, const void* record, size_t size,
           bool stamp);
  // Waits while the queued events hold more than kQueueBudget bytes, so that
  // a caller who posts faster than the callback takes them does not pile
  // them up without end. On the delivery thread itself it does not wait: it
  // would wait for itself; nor while events are held, which queue on
  // purpose. Called with no lock held that a callback may need.
  void WaitForRoom();
  // Waits until every event posted so far is delivered (or dropped by a
  // Reset) and answers the number delivered since the last Reset (modulo
  // 2^31, as the tickets). On the delivery thread itself it cannot wait and
  // only answers.
  int Drain();
  // The callback's answer for `ticket`, one of the latest kKeptResults, or
  // kNotDelivered.
  int Result(int ticket) const;
  // While held, the thread delivers nothing: events queue until released.
  void Hold(bool hold);
  // Drops the queue, forgets tickets and results, releases a hold, and
  // waits for an event being delivered to complete (unless called from its
  // callback); its result is not kept.
  void Reset();
  // The delivery thread's LibraryThread::os_id(), or 0 before the first
  // event.
  unsigned long ThreadOsId() const;

 private:
  struct Event {
    quarn_event_callback callback;
    std::unique_ptr<unsigned char[]> bytes;  // exact size: overreads show
    size_t size;
    int ticket;
    unsigned generation;
  };

  // A kept result, at the place ticket % kKeptResults.
  struct Kept {
    int ticket;
    int result;
  };

  void Run();
  bool OnDeliveryThread() const;  // m_mu held
  static int TicketOf(uint64_t count);

  mutable std::mutex m_mu;
  std::condition_variable m_wake;      // work queued, or stop
  std::condition_variable m_progress;  // delivered, Reset, or a hold
  std::deque<Event> m_queue;
  size_t m_queuedBytes = 0;  // of the events in m_queue
  // Grows to kKeptResults places, then each new ticket takes the place of
  // the one kKeptResults before it.
  std::vector<Kept> m_results;
  uint64_t m_posted = 0;  // since the last Reset
  uint64_t m_delivered = 0;
  unsigned m_generation = 0;  // bumped by Reset: late results are not kept
  bool m_busy = false;        // a callback runs
  bool m_held = false;        // Hold(true): nothing is delivered
  bool m_stop = false;
  std::unique_ptr<LibraryThread> m_thread;
};

}  // namespace quarnsim

#endif  // KIVORQUARN_SIM_EVENTPUMP_H_
