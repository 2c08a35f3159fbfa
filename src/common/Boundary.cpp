/*
 * Rethrows the exception in flight to find its kind, logs that through the boundary and returns it
 * to the guard templates, while a process-wide hook lets tests throw into the same path.
 */
#include "common/Boundary.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "common/Log.h"

namespace {

// Indexed by the enumerator's value, so both orders must match.
const char* const kFailureTexts[kBoundaryFailureKinds] = {
    "out of memory",
    "a length error",
    "an error",
    "an unknown exception",
};

std::atomic<BoundaryHook> g_hook{nullptr};

// The exception being handled, by kind.
BoundaryFailure CurrentFailure() noexcept {
  // Both specific types derive from std::exception, so its handler must follow theirs.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return BoundaryFailure::kNoMemory;
  } catch (const std::length_error&) {
    return BoundaryFailure::kLengthError;
  } catch (const std::exception&) {
    return BoundaryFailure::kError;
  } catch (...) {
    return BoundaryFailure::kUnknown;
  }
}

}  // namespace

const char* BoundaryFailureText(BoundaryFailure kind) {
  return kFailureTexts[static_cast<int>(kind)];
}

BoundaryFailure CBoundary::Failed() noexcept {
  BoundaryFailure kind = CurrentFailure();
  // Folded before the flag test, so both kinds then share one record.
  if (kind == BoundaryFailure::kLengthError && !m_bLengthErrorApart)
    kind = BoundaryFailure::kError;
  // Of several threads failing at once, exchange lets one log; the flag stays set even if the
  // write throws.
  if (!m_bLogged[static_cast<int>(kind)].exchange(true)) {
    try {
      kvr::CLogMessage::GetInstance()->log(m_nLevel, m_szFile, m_nLine,
                                           "%s: %s", m_szWhat,
                                           BoundaryFailureText(kind));
    } catch (...) {
      // Nothing more can be done about it here.
    }
  }
  return kind;
}

void SetBoundaryHookForTesting(BoundaryHook hook) {
  g_hook.store(hook, std::memory_order_release);
}

void BoundaryTestPoint(const char* point) {
  const BoundaryHook hook = g_hook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(point);
}
