/*
 * Keeps a process-wide flag that starts false and is never cleared.
 */
#include "common/ModuleLifetime.h"

#include <atomic>

namespace {

std::atomic<bool> g_bProcessEnding{false};

}  // namespace

void NoteProcessEnding() { g_bProcessEnding.store(true); }

bool ProcessIsEnding() { return g_bProcessEnding.load(); }
