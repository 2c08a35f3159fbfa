// The table of rows. `relied` says what the module relies on: a row whose
// promise the module does without is a NOTE, here and in
// docs/integrating.md together. The readings of the timer threads are such
// rows: the module's ticks may overlap, its end does not leave a tick's last
// steps to the destructor's wait (the module stays loaded once it starts a
// timer), and its timer start holds no lock that a tick takes.
#include "Rows.h"

namespace agentcheck {

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"logger",
       "CLogMessage::GetInstance() is one logger; log() and WriteLogMessage() "
       "return, also called from several threads at once",
       Basis::kAssumption, true, &CheckLogger},
      {"mutex",
       "a thread that holds a CMutexUtil may lock it again; another thread "
       "waits meanwhile",
       Basis::kContract, true, &CheckMutex},
      {"rwlock",
       "readers of a CReadWriteLockUtil share it; a writer excludes readers "
       "and readers exclude a writer",
       Basis::kContract, true, &CheckReadWriteLock},
      {"timer-ids",
       "startTimer returns a nonzero id, a different one for each timer of "
       "an owner",
       Basis::kContract, true, &CheckTimerIds},
      {"timer-thread",
       "timeEvent arrives with the started id, on a thread other than the "
       "one that started the timer",
       Basis::kContract, true, &CheckTimerThread},
      {"timer-period", "timeEvent arrives about once per period",
       Basis::kContract, true, &CheckTimerPeriod},
      {"timer-stop", "no timeEvent arrives after the owner's destruction",
       Basis::kAssumption, true, &CheckTimerStop},
      {"timer-end-waits",
       "CTimerEvent's destructor returns only once a timeEvent of its owner "
       "that runs has returned",
       Basis::kAssumption, false, &CheckTimerDestructorWaits},
      {"timer-start-no-wait",
       "startTimer returns while a timeEvent of another timer runs",
       Basis::kAssumption, false, &CheckStartTimerDuringTick},
      {"timer-threads",
       "how the timers of two owners share threads, and whether their ticks "
       "overlap",
       Basis::kAssumption, false, &CheckTimerThreads},
      {"number-no-number",
       "StringToInt and StringToUInt set the flag to false for \"\", \"abc\" "
       "and \"12x\"",
       Basis::kContract, true, &CheckNumberNoNumber},
      {"number-success",
       "StringToInt and StringToUInt set the flag to true for \"42\" and "
       "return 42",
       Basis::kAssumption, true, &CheckNumberSuccess},
      {"split",
       "stringSplit(\"a||b\", \"|\", false) gives \"a\" and \"b\" in this "
       "order among its parts, and a text without the separator whole",
       Basis::kContract, true, &CheckSplit},
      {"strprintf",
       "strprintf formats printf-style into its text, replacing what it held, "
       "and answers true",
       Basis::kContract, true, &CheckFormat},
      {"utf8-ascii", "s2s_utf8 leaves every ASCII text as it is",
       Basis::kAssumption, true, &CheckUtf8Ascii},
      {"utf8-convert", "s2s_utf8 gives UTF-8 for a text that is not ASCII",
       Basis::kContract, true, &CheckUtf8Convert},
      {"local-time",
       "GetCurrentDataTime().ToString(\"%Y-%m-%d %H:%M:%S\") is the local "
       "time in 19 characters",
       Basis::kContract, true, &CheckLocalTime},
      {"app-dir",
       "GetApplicationDirPath() and CDirCom::currentAppPath() name the "
       "program's folder",
       Basis::kContract, true, &CheckAppDir},
      {"directories",
       "CDirCom's cd() enters an existing folder and answers true, "
       "absoluteFilePath() then names a file in it; cd() of a missing name "
       "answers false",
       Basis::kContract, true, &CheckDirectories},
      {"is-file",
       "CFileUtil::IsFile is true for a file, false for a folder and for a "
       "missing name",
       Basis::kContract, true, &CheckIsFile},
      {"loader",
       "CLibLoader loads a library by the path absoluteFilePath() gives, "
       "resolves a name, answers null for a missing name, and unloads",
       Basis::kContract, true, &CheckLoader},
      {"loader-error",
       "CLibLoader's error() says why a missing library did not load",
       Basis::kContract, true, &CheckLoaderError},
      {"x64", "CToolUtil::IsX64System() tells whether the system is 64-bit",
       Basis::kContract, true, &CheckX64},
      {"network",
       "CSingleton<CNetWork>::GetInstance() is the agent's CNetWork, there "
       "from the start",
       Basis::kAssumption, true, &CheckNetwork},
      {"network-send",
       "SendNetMessage returns to each of several threads that call it at "
       "once (only with --send TYPE)",
       Basis::kContract, true, &CheckNetworkSend},
      {"config",
       "CSingleton<CKivorConfig>::GetInstance() is there from the start and "
       "answers IsQuarnEnabled() and WafRuleRefreshInMinute()",
       Basis::kAssumption, true, &CheckConfig},
  };
  return rows;
}

}  // namespace agentcheck
