// The simulated engine's control interface (sim/quarn_sim.h), reached the
// way the tests reach it: by loading the library file the module loads,
// <application directory>/quarn/quarn-user.dll, so that both hold the same
// instance. quarn-host plays the network and the engine's surroundings
// through it: traffic, diagnostics, a dying engine, waiting for delivery.
#ifndef KIVORQUARN_TOOLS_QUARN_HOST_SIMCONTROL_H_
#define KIVORQUARN_TOOLS_QUARN_HOST_SIMCONTROL_H_

#include <string>

#include "kivorQuarn/host/kvrUtil.h"

namespace quarnhost {

class SimControl {
 public:
  explicit SimControl(const std::string& path);

  SimControl(const SimControl&) = delete;
  SimControl& operator=(const SimControl&) = delete;

  // Loads the library and resolves the functions; false when the file is
  // missing or is no simulated engine. Then every call below does nothing.
  bool Load();
  bool loaded() const { return m_loaded; }
  const std::string& path() const { return m_path; }

  // The number of rule hits queued, or -1 with *line and *error set for a
  // text with a line that is no request.
  int Traffic(const std::string& text, int* line, std::string* error);
  // One diagnostic event with the counters 1..11.
  void Diagnostic();
  void Kill();
  // Waits until every event queued so far is delivered.
  void Drain();

 private:
  std::string m_path;
  kvr::CLibLoader m_library;
  bool m_loaded = false;
  int (*m_traffic)(const char*, int, int*, char*, int) = nullptr;
  int (*m_emitDiagnostic)(const int*, int) = nullptr;
  void (*m_kill)() = nullptr;
  int (*m_drain)() = nullptr;
};

}  // namespace quarnhost

#endif  // KIVORQUARN_TOOLS_QUARN_HOST_SIMCONTROL_H_
