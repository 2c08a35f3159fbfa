// The module's boundary: where a call from outside (the host, the engine,
// the agent's timer thread) enters the module, an exception has to end. One
// that left would cross into code that does not expect one (a DLL boundary,
// C frames of the engine, the agent's timer thread) and end the agent's
// service. Each entry therefore runs its work through CallGuarded or
// RunGuarded: an exception ends there, the entry answers its failure result,
// and the kind of failure is logged, once per kind per process, since a call
// that throws once tends to throw on every call.
//
//   int CQuarnMgr::StartQuarn() {
//     // One per entry, static: constant-initialized (no guard, usable from
//     // any thread at any time, also while statics are torn down).
//     static CBoundary boundary("CQuarnMgr::StartQuarn failed", 3, __FILE__,
//                               __LINE__);
//     return CallGuarded(boundary, 0, [this] { ... });
//   }
//
// The record is "<what>: <kind>", at the boundary's level and with its
// source file and line; kinds are "out of memory" (std::bad_alloc), "a length
// error" (std::length_error; a boundary may count it as "an error" instead),
// "an error" (any other std::exception) and "an unknown exception".
//
// The boundary belongs where the call enters from outside. Code of the
// module that calls an entry point of its own uses the entry's unguarded
// form, so that an exception reaches the outermost entry, which knows what
// to answer (a rule push still replies to the server, say).
#ifndef KIVORQUARN_COMMON_BOUNDARY_H_
#define KIVORQUARN_COMMON_BOUNDARY_H_

#include <atomic>

// What ended a call at the boundary.
enum class BoundaryFailure {
  kNoMemory,
  kLengthError,
  kError,
  kUnknown,
};
constexpr int kBoundaryFailureKinds = 4;

// The kind's text in the log record: "out of memory", ...
const char* BoundaryFailureText(BoundaryFailure kind);

class CBoundary {
 public:
  // `what` and `file` are kept, not copied: string literals. With
  // `lengthErrorApart` false, a length error counts as "an error".
  constexpr CBoundary(const char* what, int level, const char* file, int line,
                      bool lengthErrorApart = true)
      : m_szWhat(what),
        m_nLevel(level),
        m_szFile(file),
        m_nLine(line),
        m_bLengthErrorApart(lengthErrorApart),
        m_bLogged{} {}
  CBoundary(const CBoundary&) = delete;
  CBoundary& operator=(const CBoundary&) = delete;

  // Call only inside a catch handler: the kind of the exception being
  // handled, logged the first time this boundary sees it. Never throws
  // (a record that cannot be written is dropped).
  BoundaryFailure Failed() noexcept;

 private:
  const char* const m_szWhat;
  const int m_nLevel;
  const char* const m_szFile;
  const int m_nLine;
  const bool m_bLengthErrorApart;
  std::atomic<bool> m_bLogged[kBoundaryFailureKinds];
};

// Answers body(), or `failure` when it throws (then `*kind`, when given,
// says why).
template <typename Result, typename Body>
Result CallGuarded(CBoundary& boundary, Result failure, Body&& body,
                   BoundaryFailure* kind = nullptr) noexcept {
  try {
    return body();
  } catch (...) {
    const BoundaryFailure failed = boundary.Failed();
    if (kind != nullptr) *kind = failed;
    return failure;
  }
}

// Runs body(); true when it ran to its end, false when it threw (then
// `*kind`, when given, says why).
template <typename Body>
bool RunGuarded(CBoundary& boundary, Body&& body,
                BoundaryFailure* kind = nullptr) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    const BoundaryFailure failed = boundary.Failed();
    if (kind != nullptr) *kind = failed;
    return false;
  }
}

// For tests: a function that every test point reaches (null: none). It may
// throw: a test makes an entry fail at a point inside its work.
typedef void (*BoundaryHook)(const char* point);
void SetBoundaryHookForTesting(BoundaryHook hook);

// A point inside an entry's work where a test may make it throw; `point`
// names the entry ("CQuarnMgr::StartQuarn"). Without a hook, one atomic load.
void BoundaryTestPoint(const char* point);

#endif  // KIVORQUARN_COMMON_BOUNDARY_H_
