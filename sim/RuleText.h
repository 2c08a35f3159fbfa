// The simulated engine's reading of a WAF rule set handed to load_rule, and
// the match of one rule against a request's payload.
//
// A rule set reads "totcnt=N\n\n" (N decimal, at least 1) followed by
// exactly N rules, each ended by an empty line ("\n\n"), and nothing after
// the last one. The rules are split at each "\n\n" from the left, so a rule
// that holds an empty line of its own cannot be read.
//
// One rule is `name:value` fields separated by ';':
//   id        the rule id reported with a hit, 1 to 40 bytes
//   action    the action reported with a hit, decimal, 0 to 4294967295
//   contains  a text that must occur in the payload (at least one byte,
//             compared ASCII case-insensitively)
// Each field exactly once, in any order; empty fields (";;", a ';' at either
// end) are skipped. Nothing is trimmed: "id: a" names the id " a". A value
// may hold ':' and any other byte but ';'.
//   e.g.  id:sqli-union;action:1;contains:union select
#ifndef KIVORQUARN_SIM_RULETEXT_H_
#define KIVORQUARN_SIM_RULETEXT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarnsim {

constexpr size_t kMaxRuleIdSize = 40;

// One rule; its views point into the text of the RuleSet that holds it.
struct Rule {
  std::string_view id;
  uint32_t action = 0;
  std::string_view contains;
};

// A rule set as the engine keeps it: the text, once, and its rules in text
// order.
struct RuleSet {
  std::shared_ptr<const std::string> text;
  std::vector<Rule> rules;
};

// Reads the rule set `text` (non-null). False when the engine cannot read
// it; *set is then untouched.
bool ReadRuleSet(std::shared_ptr<const std::string> text, RuleSet* set);

// Whether `payload` holds the rule's `contains` text, ignoring ASCII case.
bool RuleMatches(const Rule& rule, std::string_view payload);

}  // namespace quarnsim

#endif  // KIVORQUARN_SIM_RULETEXT_H_
