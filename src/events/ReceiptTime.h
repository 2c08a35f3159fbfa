// The time of receipt a rule hit carries: the local time as the utility
// library's time call gives it, formatted "%Y-%m-%d %H:%M:%S".
//
// Formatting the local time is the C runtime's local-time conversion, which
// takes a process-wide lock: with several engine threads delivering hits,
// they queued there. The text only changes once a second, so each thread
// formats it once per second of the clock and reuses it for every hit it
// receives in that second. The second is told by a cheap clock read (the
// calendar clock the time call reads too); the text itself always comes
// from the time call.
//
// Thread-safe: each thread keeps its own text; nothing is shared.
#ifndef KIVORQUARN_EVENTS_RECEIPTTIME_H_
#define KIVORQUARN_EVENTS_RECEIPTTIME_H_

#include <string>
#include <string_view>

// The current local time of receipt, without a copy: the text is this
// thread's own and stays valid until the thread's next call, or is held in
// `storage` (for a text too long to keep per thread).
std::string_view ReceiptTimeNow(std::string* storage);

// For tests: the two clock reads behind ReceiptTimeNow. `seconds` answers
// the clock's current second; `format` answers the formatted local time.
struct ReceiptClock {
  long long (*seconds)();
  std::string (*format)();
};

// Replaces the clock reads (a null member restores the real one) and makes
// every thread format its text again at its next hit. Not for use while
// hits arrive.
void SetReceiptClockForTesting(const ReceiptClock& clock);

#endif  // KIVORQUARN_EVENTS_RECEIPTTIME_H_
