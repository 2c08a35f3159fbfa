/*
 * Copies each posted record into a queue and runs its callback on one delivery thread, which the
 * first Post starts. Run takes an event off the front, calls back with m_mu released, then stores
 * the answer and signals m_progress, on which WaitForRoom, Drain and Reset sleep. All shared state
 * is guarded by m_mu. Reset starts a new generation, by which Run and Drain notice that the counts
 * began again.
 */
#include "EventPump.h"

#include <climits>
#include <cstring>
#include <utility>

namespace quarnsim {

EventPump::EventPump() = default;

EventPump::~EventPump() {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_stop = true;
    m_queue.clear();
    m_queuedBytes = 0;
  }
  m_wake.notify_all();
  m_progress.notify_all();
  // Joined with m_mu released, since Run needs it to see m_stop and return.
  if (m_thread) m_thread->Join();
}

int EventPump::Post(quarn_event_callback callback, const void* record,
                    size_t size, bool stamp) {
  Event event;
  event.callback = callback;
  event.bytes.reset(new unsigned char[size]);
  event.size = size;
  if (size > 0) std::memcpy(event.bytes.get(), record, size);

  std::lock_guard<std::mutex> lock(m_mu);
  const int ticket = TicketOf(m_posted++);
  event.ticket = ticket;
  event.generation = m_generation;
  if (stamp && size >= 4) {
    const unsigned sequence = static_cast<unsigned>(ticket);
    std::memcpy(event.bytes.get(), &sequence, 4);
  }
  const Kept kept{ticket, kNotDelivered};
  if (m_results.size() < static_cast<size_t>(kKeptResults)) {
    m_results.push_back(kept);
  } else {
    m_results[ticket % kKeptResults] = kept;
  }
  m_queuedBytes += size;
  m_queue.push_back(std::move(event));
  // Made under m_mu, which Run must take first, so m_thread is set before a callback can reach
  // OnDeliveryThread.
  if (!m_thread) m_thread.reset(new LibraryThread([this] { Run(); }));
  m_wake.notify_one();
  return ticket;
}

void EventPump::WaitForRoom() {
  std::unique_lock<std::mutex> lock(m_mu);
  if (OnDeliveryThread()) return;
  m_progress.wait(lock, [this] {
    return m_stop || m_held || m_queuedBytes <= kQueueBudget;
  });
}

int EventPump::Drain() {
  std::unique_lock<std::mutex> lock(m_mu);
  if (OnDeliveryThread()) return TicketOf(m_delivered);
  const unsigned generation = m_generation;
  // Events posted after this point are not waited for.
  const uint64_t target = m_posted;
  m_progress.wait(lock, [&] {
    return m_stop || m_generation != generation || m_delivered >= target;
  });
  return TicketOf(m_delivered);
}

int EventPump::Result(int ticket) const {
  std::lock_guard<std::mutex> lock(m_mu);
  if (ticket < 0) return kNotDelivered;
  const size_t place = static_cast<size_t>(ticket % kKeptResults);
  // Tickets 5 and 65541 share place 5; once the later one is posted, the earlier one's result is
  // gone.
  if (place >= m_results.size() || m_results[place].ticket != ticket) {
    return kNotDelivered;
  }
  return m_results[place].result;
}

void EventPump::Hold(bool hold) {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_held = hold;
  }
  m_wake.notify_one();
  m_progress.notify_all();  // a caller waiting for room waits no more
}

void EventPump::Reset() {
  std::unique_lock<std::mutex> lock(m_mu);
  m_queue.clear();
  m_queuedBytes = 0;
  m_held = false;
  m_results.clear();
  m_posted = 0;
  m_delivered = 0;
  ++m_generation;
  m_progress.notify_all();
  // A callback that calls Reset has m_busy set by its own delivery, so waiting here would never
  // end.
  if (!OnDeliveryThread()) {
    m_progress.wait(lock, [this] { return m_stop || !m_busy; });
  }
}

unsigned long EventPump::ThreadOsId() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_thread ? m_thread->os_id() : 0;
}

int EventPump::TicketOf(uint64_t count) {
  // A count of 2^31 gives ticket 0; the 64-bit counts themselves run on, so Drain's comparison
  // survives the wrap.
  return static_cast<int>(count & INT_MAX);
}

bool EventPump::OnDeliveryThread() const {
  return m_thread && m_thread->id() == std::this_thread::get_id();
}

void EventPump::Run() {
  std::unique_lock<std::mutex> lock(m_mu);
  for (;;) {
    m_wake.wait(lock,
                [this] { return m_stop || (!m_held && !m_queue.empty()); });
    if (m_stop) return;
    Event event = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedBytes -= event.size;
    m_busy = true;
    // Released so that the callback may itself call Post, Drain or Reset.
    lock.unlock();
    const int result = event.callback(event.bytes.get());
    lock.lock();
    m_busy = false;
    // A Reset during the callback has emptied m_results, so an event of an older generation must
    // neither index it nor be counted.
    if (event.generation == m_generation) {
      Kept& kept = m_results[event.ticket % kKeptResults];
      // The place may already belong to a ticket posted kKeptResults later; the event still counts
      // as delivered.
      if (kept.ticket == event.ticket) kept.result = result;
      ++m_delivered;
    }
    m_progress.notify_all();
  }
}

}  // namespace quarnsim
