// The rows of kivorQuarn-agentcheck: each one behaviour of the agent's
// libraries that the module relies on (docs/integrating.md, "What the
// module relies on"), checked from outside, through the same contract
// headers and import libraries as the module.
#ifndef KIVORQUARN_TOOLS_AGENTCHECK_ROWS_H_
#define KIVORQUARN_TOOLS_AGENTCHECK_ROWS_H_

#include <string>
#include <vector>

namespace agentcheck {

struct Options {
  // Empty: nothing is sent. Otherwise the type of the messages that the
  // network row sends from several threads at once.
  std::string sendType;
};

// What one check saw.
struct Outcome {
  bool held = false;    // the promise held
  bool checked = true;  // false: not checked this run (say why in `seen`)
  std::string seen;     // one line, no newline

  static Outcome Held(std::string seen) {
    return {true, true, std::move(seen)};
  }
  static Outcome Broken(std::string seen) {
    return {false, true, std::move(seen)};
  }
  static Outcome If(bool held, std::string seen) {
    return {held, true, std::move(seen)};
  }
  static Outcome NotChecked(std::string why) {
    return {false, false, std::move(why)};
  }
};

// Where a promise comes from: the libraries' agreed contract, or the
// module's own assumption beyond it.
enum class Basis { kContract, kAssumption };

struct Row {
  const char* name;
  const char* promise;  // what the module relies on, in one sentence
  Basis basis;
  // False for a reading that the contract leaves open and the module does
  // without: reported as NOTE, never failed.
  bool relied;
  Outcome (*check)(const Options& options);
};

// Every row, in the order they run.
const std::vector<Row>& Rows();

// The checks, one per row; each returns within a few seconds whatever the
// library does (a call that never returns is left behind on a thread of its
// own, and its objects are never freed).
Outcome CheckLogger(const Options&);
Outcome CheckMutex(const Options&);
Outcome CheckReadWriteLock(const Options&);
Outcome CheckTimerIds(const Options&);
Outcome CheckTimerThread(const Options&);
Outcome CheckTimerPeriod(const Options&);
Outcome CheckTimerStop(const Options&);
Outcome CheckTimerDestructorWaits(const Options&);
Outcome CheckStartTimerDuringTick(const Options&);
Outcome CheckTimerThreads(const Options&);
Outcome CheckNumberNoNumber(const Options&);
Outcome CheckNumberSuccess(const Options&);
Outcome CheckSplit(const Options&);
Outcome CheckFormat(const Options&);
Outcome CheckUtf8Ascii(const Options&);
Outcome CheckUtf8Convert(const Options&);
Outcome CheckLocalTime(const Options&);
Outcome CheckAppDir(const Options&);
Outcome CheckDirectories(const Options&);
Outcome CheckIsFile(const Options&);
Outcome CheckLoader(const Options&);
Outcome CheckLoaderError(const Options&);
Outcome CheckX64(const Options&);
Outcome CheckNetwork(const Options&);
Outcome CheckNetworkSend(const Options&);
Outcome CheckConfig(const Options&);

}  // namespace agentcheck

#endif  // KIVORQUARN_TOOLS_AGENTCHECK_ROWS_H_
