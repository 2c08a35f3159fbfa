#include "RuleText.h"

#include <cstring>

namespace quarnsim {

namespace {

const char kHeader[] = "totcnt=";
const size_t kHeaderLen = sizeof(kHeader) - 1;

}  // namespace

bool IsWellFormedRuleText(const char* text, size_t len) {
  if (text == nullptr || len < kHeaderLen ||
      std::memcmp(text, kHeader, kHeaderLen) != 0) {
    return false;
  }
  size_t pos = kHeaderLen;
  // The count need not be exact beyond the rules present: anything larger
  // than the text could hold is refused without overflowing.
  size_t count = 0;
  const size_t digits_start = pos;
  while (pos < len && text[pos] >= '0' && text[pos] <= '9') {
    if (count <= len) count = count * 10 + static_cast<size_t>(text[pos] - '0');
    ++pos;
  }
  if (pos == digits_start || count == 0) return false;
  if (len - pos < 2 || text[pos] != '\n' || text[pos + 1] != '\n') {
    return false;
  }
  pos += 2;
  if (len - pos < 2 || text[len - 2] != '\n' || text[len - 1] != '\n') {
    return false;
  }
  // Rule ends, counted from the left and without overlap: "a\n\n\n" is one
  // rule "a\n" and its end.
  size_t ends = 0;
  while (pos + 1 < len && ends < count) {
    if (text[pos] == '\n' && text[pos + 1] == '\n') {
      ++ends;
      pos += 2;
    } else {
      ++pos;
    }
  }
  return ends >= count;
}

}  // namespace quarnsim
