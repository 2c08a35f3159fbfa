// A host library that links kivorQuarn, so that a test can load and unload
// the module at run time (a host executable that links it directly keeps it
// loaded to the end).
#ifndef KIVORQUARN_TESTS_HOST_UNLOADFIXTURE_H_
#define KIVORQUARN_TESTS_HOST_UNLOADFIXTURE_H_

#include <string>

// Beside the host in the application directory: the fixture, the module it
// links, and the engine library the module loads.
#if defined(_WIN32)
constexpr char kUnloadFixtureFile[] = "kq_unload_fixture.dll";
constexpr char kModuleFile[] = "kivorQuarn.dll";
#else
constexpr char kUnloadFixtureFile[] = "libkq_unload_fixture.so";
constexpr char kModuleFile[] = "libkivorQuarn.so";
#endif
constexpr char kEngineFile[] = "quarn/quarn-user.dll";

extern "C" {
// Starts the engine and the manager's timers; answers StartQuarn's result.
typedef int (*KqUnloadFixtureStartFn)(void);
// The id of the manager's timer `index` (0 rule pull, 1 status, 2 flush).
typedef int (*KqUnloadFixtureTimerFn)(int index);
// Starts the engine alone, no timers; answers StartQuarn's result.
typedef int (*KqUnloadFixtureStartEngineFn)(void);
// Starts the manager's timers alone.
typedef void (*KqUnloadFixtureStartTimersFn)(void);
// Registers the host's error-code function with the manager.
typedef void (*KqUnloadFixtureSetErrorCodeFn)(bool (*)(const std::string&));
}

#endif  // KIVORQUARN_TESTS_HOST_UNLOADFIXTURE_H_
