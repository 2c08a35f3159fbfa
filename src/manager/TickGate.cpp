#include "manager/TickGate.h"

namespace {

// The innermost pass of the calling thread: a tick that fires another timer
// of the agent runs it inside its own pass.
thread_local const TickGate::Pass* t_pInnermostPass = nullptr;

}  // namespace

TickGate::Pass::Pass(TickGate* gate)
    : m_pGate(gate), m_bEntered(false), m_pOuter(t_pInnermostPass) {
  m_pGate->m_nInside.fetch_add(1);
  if (m_pGate->m_bShut.load()) {
    m_pGate->Left();
    return;
  }
  m_bEntered = true;
  t_pInnermostPass = this;
}

TickGate::Pass::~Pass() {
  if (!m_bEntered) return;
  t_pInnermostPass = m_pOuter;
  m_pGate->Left();
}

void TickGate::Left() {
  m_nInside.fetch_sub(1);
  if (!m_bWaitedFor.load()) return;
  { std::lock_guard<std::mutex> lock(m_mutex); }
  m_left.notify_all();
}

int TickGate::PassesOfThisThread() const {
  int passes = 0;
  // The passes of this thread are on its stack, each pointing to the one
  // before; only those of this gate count.
  for (const Pass* pass = t_pInnermostPass; pass != nullptr;
       pass = pass->m_pOuter) {
    if (pass->m_pGate == this) ++passes;
  }
  return passes;
}

bool TickGate::Close(std::chrono::milliseconds limit) {
  m_bWaitedFor.store(true);
  m_bShut.store(true);
  const int own = PassesOfThisThread();
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_left.wait_for(lock, limit,
                         [this, own] { return m_nInside.load() <= own; });
}

void TickGate::Shut() { m_bShut.store(true); }

TickGate& ManagerTickGate() {
  static TickGate* const gate = new TickGate;
  return *gate;
}
