// Symbol export for the libraries of this tree.
//
// Only the classes that hosts link against carry an export macro; every other
// symbol stays inside its library (ELF builds use -fvisibility=hidden, the DLL
// exports only what is marked dllexport). Each library has its own macro so
// that one library's headers can import from another.
#ifndef KIVORQUARN_EXPORT_H_
#define KIVORQUARN_EXPORT_H_

#if defined(_WIN32)
#define KQ_DLL_EXPORT __declspec(dllexport)
#define KQ_DLL_IMPORT __declspec(dllimport)
#else
#define KQ_DLL_EXPORT __attribute__((visibility("default")))
#define KQ_DLL_IMPORT __attribute__((visibility("default")))
#endif

// The module kivorQuarn itself. Its unit tests link the module's objects
// statically and define KIVORQUARN_BUILD as the library does.
#if defined(KIVORQUARN_BUILD)
#define QUARN_API KQ_DLL_EXPORT
#else
#define QUARN_API KQ_DLL_IMPORT
#endif

#endif  // KIVORQUARN_EXPORT_H_
