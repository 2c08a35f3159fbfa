/*
 * Parses a counted rule text into views and tests a payload against a single rule. ReadRuleSet
 * checks the header and the count, cuts the rest at each empty line and hands every piece to
 * ReadRule. The rules gather in a local vector and reach the caller's set only when the whole text
 * has been read, so a failure halfway changes nothing there. The set shares ownership of the
 * string, which keeps the views valid.
 */
#include "RuleText.h"

#include <algorithm>
#include <utility>

namespace quarnsim {

namespace {

constexpr std::string_view kHeader = "totcnt=";
constexpr std::string_view kRuleEnd = "\n\n";

// The rule count after the header; false for no digits, zero, or a count
// larger than `limit` (no text of that size could hold so many rules).
bool ReadCount(std::string_view* rest, size_t limit, size_t* count) {
  size_t n = 0;
  size_t digits = 0;
  while (digits < rest->size() && (*rest)[digits] >= '0' &&
         (*rest)[digits] <= '9') {
    // Growth stops once n has passed limit, so a long run of digits cannot wrap round into the
    // valid range. With limit 50, "9999" stops at 99 and is refused below.
    if (n <= limit) n = n * 10 + static_cast<size_t>((*rest)[digits] - '0');
    ++digits;
  }
  if (digits == 0 || n == 0 || n > limit) return false;
  rest->remove_prefix(digits);
  *count = n;
  return true;
}

bool ReadAction(std::string_view value, uint32_t* action) {
  // Ten digits are enough for 4294967295, and even 9999999999 fits in 64 bits, so one range check
  // after the loop will do. Leading zeros count towards the ten.
  if (value.empty() || value.size() > 10) return false;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFu) return false;
  *action = static_cast<uint32_t>(n);
  return true;
}

bool ReadRule(std::string_view text, Rule* rule) {
  bool have_id = false;
  bool have_action = false;
  bool have_contains = false;
  while (!text.empty()) {
    // With no ';' left, find gives npos and min turns that into the end of the text, making the
    // last field the whole remainder.
    const size_t end = std::min(text.find(';'), text.size());
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end < text.size() ? end + 1 : end);
    if (field.empty()) continue;
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = field.substr(colon + 1);
    if (name == "id") {
      if (have_id || value.empty() || value.size() > kMaxRuleIdSize) {
        return false;
      }
      rule->id = value;
      have_id = true;
    } else if (name == "action") {
      if (have_action || !ReadAction(value, &rule->action)) return false;
      have_action = true;
    } else if (name == "contains") {
      if (have_contains || value.empty()) return false;
      rule->contains = value;
      have_contains = true;
    } else {
      return false;
    }
  }
  return have_id && have_action && have_contains;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool ReadRuleSet(std::shared_ptr<const std::string> text, RuleSet* set) {
  std::string_view rest(*text);
  if (rest.substr(0, kHeader.size()) != kHeader) return false;
  rest.remove_prefix(kHeader.size());
  size_t count = 0;
  if (!ReadCount(&rest, text->size(), &count)) return false;
  if (rest.substr(0, kRuleEnd.size()) != kRuleEnd) return false;
  rest.remove_prefix(kRuleEnd.size());

  std::vector<Rule> rules;
  for (size_t i = 0; i < count; ++i) {
    const size_t end = rest.find(kRuleEnd);
    if (end == std::string_view::npos) return false;
    Rule rule;
    if (!ReadRule(rest.substr(0, end), &rule)) return false;
    rules.push_back(rule);
    rest.remove_prefix(end + kRuleEnd.size());
  }
  if (!rest.empty()) return false;
  // Moving the shared pointer leaves the string itself in place, so the views in rules still point
  // into it.
  set->text = std::move(text);
  set->rules = std::move(rules);
  return true;
}

bool RuleMatches(const Rule& rule, std::string_view payload) {
  const std::string_view& needle = rule.contains;
  if (needle.size() > payload.size()) return false;
  const auto hit =
      std::search(payload.begin(), payload.end(), needle.begin(), needle.end(),
                  [](char a, char b) { return Lower(a) == Lower(b); });
  return hit != payload.end();
}

}  // namespace quarnsim
