// A library holding one timer owner in static storage, for the test of what
// happens at process exit while that owner's callback runs.
#ifndef KIVORQUARN_TESTS_AGENT_TIMEREXITFIXTURE_H_
#define KIVORQUARN_TESTS_AGENT_TIMEREXITFIXTURE_H_

#include "kivorQuarn/Export.h"

#if defined(KVR_TIMER_EXIT_FIXTURE_BUILD)
#define KVR_TIMER_EXIT_FIXTURE_API KQ_DLL_EXPORT
#else
#define KVR_TIMER_EXIT_FIXTURE_API KQ_DLL_IMPORT
#endif

extern "C" {
// Starts the static owner's timer (never ticking by itself); its callback
// blocks until released.
KVR_TIMER_EXIT_FIXTURE_API int KvrTimerExitFixtureStart(void);
// Nonzero once the callback runs.
KVR_TIMER_EXIT_FIXTURE_API int KvrTimerExitFixtureEntered(void);
KVR_TIMER_EXIT_FIXTURE_API void KvrTimerExitFixtureRelease(void);
}

#endif  // KIVORQUARN_TESTS_AGENT_TIMEREXITFIXTURE_H_
