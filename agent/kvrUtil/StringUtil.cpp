// Text helpers of CStringUtil; the code-page conversion itself is the OS's.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kivorQuarn/host/kvrUtil.h"
#include "kvrUtil/CodePage.h"

namespace kvr {

namespace {

// The same six characters strtoll skips in the C locale, tested without isspace, whose result
// depends on the locale and which must not be given a negative char.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The strto* family skips leading blanks and stops at the first non-digit;
// the whole trimmed text must be consumed, and range errors count.
template <typename T, typename Parse>
T ParseWhole(const std::string& text, bool* ok, int base, bool allowMinus,
             Parse parse) {
  // Failure is preset so that each early return below reports it; a caller passing null for ok
  // cannot tell a failed parse from a real 0.
  if (ok != nullptr) *ok = false;
  const std::string number = Trimmed(text);
  // strtoull accepts a minus sign and wraps, turning "-1" into the largest value, so unsigned
  // parsing has to refuse it beforehand.
  if (number.empty() || (!allowMinus && number[0] == '-')) return 0;
  // The strto* functions set errno on a range error but never clear it, so a stale value would
  // fail a good number.
  errno = 0;
  char* end = nullptr;
  T value = parse(number.c_str(), &end, base);
  if (errno != 0 || end != number.c_str() + number.size()) return 0;
  if (ok != nullptr) *ok = true;
  return value;
}

}  // namespace

bool CStringUtil::strprintf(std::string& out, const char* format, ...) {
  if (format == nullptr) return false;
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args; the formatting pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  bool ok = n >= 0;
  if (ok) {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    ok = std::vsnprintf(text.data(), text.size(), format, again) == n;
    text.resize(static_cast<size_t>(n));
    // Swapping last leaves out untouched on failure and lets an argument point into out's own
    // text.
    if (ok) out.swap(text);
  }
  va_end(again);
  va_end(args);
  return ok;
}

long long CStringUtil::StringToInt(const std::string& text, bool* ok,
                                   int base) {
  return ParseWhole<long long>(
      text, ok, base, true,
      [](const char* s, char** end, int b) { return std::strtoll(s, end, b); });
}

unsigned long long CStringUtil::StringToUInt(const std::string& text, bool* ok,
                                             int base) {
  return ParseWhole<unsigned long long>(text, ok, base, false,
                                        [](const char* s, char** end, int b) {
                                          return std::strtoull(s, end, b);
                                        });
}

std::vector<std::string> CStringUtil::stringSplit(const std::string& text,
                                                  const std::string& separator,
                                                  bool skipEmpty) {
  std::vector<std::string> parts;
  auto add = [&](std::string part) {
    if (!part.empty() || !skipEmpty) parts.push_back(std::move(part));
  };
  // An empty separator would match at start forever without advancing.
  if (separator.empty()) {
    add(text);
    return parts;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    add(text.substr(start, at - start));
    start = at + separator.size();
  }
  // The tail may be empty: "a," gives "a" and "", or just "a" with skipEmpty.
  add(text.substr(start));
  return parts;
}

std::string CStringUtil::s2s_utf8(const std::string& text) {
  return os::LocalToUtf8(text);
}

}  // namespace kvr
