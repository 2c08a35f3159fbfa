#include "common/CallGate.h"

namespace {

// The innermost pass of the calling thread, of any gate: a tick that fires
// another timer of the agent, or an event handled inside a tick, runs inside
// the pass it came with. Plain data, so that a thread may outlive the module.
thread_local const CallGate::Pass* t_pInnermostPass = nullptr;

}  // namespace

CallGate::Pass::Pass(CallGate* gate)
    : m_pGate(gate), m_bEntered(false), m_pOuter(t_pInnermostPass) {
  const unsigned before = m_pGate->m_state.fetch_add(kOnePass);
  if ((before & kShut) != 0) {
    m_pGate->TurnAway();
    return;
  }
  m_bEntered = true;
  t_pInnermostPass = this;
}

CallGate::Pass::~Pass() {
  if (!m_bEntered) return;
  t_pInnermostPass = m_pOuter;
  m_pGate->CountOut();
}

void CallGate::CountOut() {
  unsigned state = m_state.load();
  while ((state & kWaitedFor) == 0) {
    // A failed exchange loads the state again: a close that came meanwhile
    // shows its bit, and the pass goes the closer's way.
    if (m_state.compare_exchange_weak(state, state - kOnePass)) return;
  }
  // Under the closer's lock, the closer cannot see the count fall before this
  // pass has let the lock go; it is woken before that.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state.fetch_sub(kOnePass);
  m_left.notify_all();
}

void CallGate::TurnAway() {
  // Nothing was touched: no need to keep the closer from seeing the count
  // fall early, only to wake it. A closer that holds its lock meanwhile must
  // not be kept waiting for this pass, which would hold its count while it
  // waits for that lock: passes that keep coming could then starve it.
  const unsigned before = m_state.fetch_sub(kOnePass);
  if ((before & kWaitedFor) == 0) return;
  { std::lock_guard<std::mutex> lock(m_mutex); }
  m_left.notify_all();
}

int CallGate::PassesOfThisThread() const {
  int passes = 0;
  // The passes of this thread are on its stack, each pointing to the one
  // before; only those of this gate count.
  for (const Pass* pass = t_pInnermostPass; pass != nullptr;
       pass = pass->m_pOuter) {
    if (pass->m_pGate == this) ++passes;
  }
  return passes;
}

bool CallGate::Close(std::chrono::milliseconds limit) {
  m_state.fetch_or(kShut | kWaitedFor);
  const unsigned own = static_cast<unsigned>(PassesOfThisThread());
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_left.wait_for(
      lock, limit, [this, own] { return m_state.load() / kOnePass <= own; });
}

void CallGate::Shut() { m_state.fetch_or(kShut); }

int CallGate::Inside() const {
  return static_cast<int>(m_state.load() / kOnePass);
}
