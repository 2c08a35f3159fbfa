// The engine's check of a WAF rule set handed to load_rule.
#ifndef KIVORQUARN_SIM_RULETEXT_H_
#define KIVORQUARN_SIM_RULETEXT_H_

#include <stddef.h>

namespace quarnsim {

// A rule set reads "totcnt=N\n\n" (N decimal, at least 1) followed by N
// rules, each ended by an empty line ("\n\n"). A rule may hold line feeds
// of its own, so the engine only asks that the text end with "\n\n" and
// hold at least N such ends after the header. `text` holds `len` bytes.
bool IsWellFormedRuleText(const char* text, size_t len);

}  // namespace quarnsim

#endif  // KIVORQUARN_SIM_RULETEXT_H_
