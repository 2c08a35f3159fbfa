/*
 * Forwards calls to four functions looked up by name in the engine's library. Load must succeed
 * first; until then each forwarding call returns without effect.
 */
#include "SimControl.h"

namespace quarnhost {

namespace {

template <typename Fn>
bool Resolve(kvr::CLibLoader* library, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(library->resolve(name));
  return *fn != nullptr;
}

}  // namespace

SimControl::SimControl(const std::string& path)
    : m_path(path), m_library(path.c_str()) {}

bool SimControl::Load() {
  if (m_loaded) return true;
  if (!kvr::CFileUtil::IsFile(m_path) || !m_library.load()) return false;
  bool ok = Resolve(&m_library, "quarn_sim_traffic", &m_traffic);
  // &= does not short-circuit, so each lookup runs even after a failure. m_loaded becomes true
  // only if all four were found, which is why the calls below test that flag and not their
  // pointer.
  ok &= Resolve(&m_library, "quarn_sim_emit_diagnostic", &m_emitDiagnostic);
  ok &= Resolve(&m_library, "quarn_sim_kill", &m_kill);
  ok &= Resolve(&m_library, "quarn_sim_drain", &m_drain);
  m_loaded = ok;
  return ok;
}

int SimControl::Traffic(const std::string& text, int* line,
                        std::string* error) {
  if (!m_loaded) return 0;
  // Starts empty, so *error ends up empty if the engine writes no reason.
  char why[512] = "";
  *line = 0;
  const int hits = m_traffic(text.data(), static_cast<int>(text.size()), line,
                             why, sizeof(why));
  *error = why;
  return hits;
}

void SimControl::Diagnostic() {
  static const int kCounters[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  if (m_loaded) m_emitDiagnostic(kCounters, 11);
}

void SimControl::Kill() {
  if (m_loaded) m_kill();
}

void SimControl::Drain() {
  if (m_loaded) m_drain();
}

}  // namespace quarnhost
