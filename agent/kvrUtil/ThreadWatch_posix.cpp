#include "kvrUtil/ThreadWatch.h"

namespace kvr {
namespace os {

// POSIX threads run on through exit() while static destructors run, so a
// thread that exists keeps existing for as long as anyone can ask.
void ThreadWatch::WatchCurrentThread() {}

bool ThreadWatch::Gone() const { return false; }

}  // namespace os
}  // namespace kvr
