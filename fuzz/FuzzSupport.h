// What the fuzz targets share: the simulated engine's control calls and a
// manager whose engine runs on a supported Windows, so that a valid input
// reaches the engine call it is meant for.
//
// A harness that cannot set itself up fuzzes nothing useful: every failure
// here prints what failed and aborts, which libFuzzer reports as a crash
// and the corpus replay as a failed test.
#ifndef KIVORQUARN_FUZZ_FUZZSUPPORT_H_
#define KIVORQUARN_FUZZ_FUZZSUPPORT_H_

#include <string>

namespace kvr {
class CLibLoader;
}

namespace kqfuzz {

// Prints `what` and aborts unless `ok`.
void Check(bool ok, const char* what);

// The simulated engine's control interface (sim/quarn_sim.h), resolved from
// the library file the module loads: <application directory>/quarn/
// quarn-user.dll. The library stays loaded for the process.
class Sim {
 public:
  static Sim& Get();

  void ClearCalls();
  // Waits until the engine has delivered every queued event.
  void Drain();
  bool IsStarted();
  bool IsEnabled(int module);
  int CallCount();
  std::string CallText(int index);
  std::string CallData(int index);

 private:
  Sim();
  struct Api;
  // Never freed: the process's one instance.
  Api* m_api;
  kvr::CLibLoader* m_loader;
};

// The module sees Windows 7 (NT 6.1), a supported release, from now on.
void PlayWindows7();

// The five settings back at their defaults: an input's pushed settings do
// not reach the next input.
void RestoreDefaultSettings();

// Restores the default settings, then starts the engine when it does not
// run (the first input, or an input that stopped it) and switches the WAF
// module on when an input switched it off.
void EnsureEngineRunning();

// Waits for the engine's events and empties its call log: the log would
// otherwise keep every call's bytes for the whole run.
void ForgetEngineCalls();

// What every document target does before its input: Windows 7 from the
// first input on, the engine running with the default settings, an empty
// call log.
void BeginDocumentInput();

}  // namespace kqfuzz

#endif  // KIVORQUARN_FUZZ_FUZZSUPPORT_H_
