// Planted faults of CStringUtil, one per build of this file:
//   KQ_PLANT_FLAG_LEFT_FALSE   the number parse leaves the flag as it found
//                              it when the text is a number (false for a
//                              caller that cleared it first)
//   KQ_PLANT_ASCII_CHANGED     s2s_utf8 turns CR LF into LF, as a text-mode
//                              conversion would
// The rest is sound.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kivorQuarn/host/kvrUtil.h"
#include "kvrUtil/CodePage.h"

namespace kvr {

namespace {

// Parses, formats, splits and converts strings, with no state kept between calls. Both number
// methods pass their C parse function to ParseWhole, which takes a text only when the parse used
// all of it and otherwise returns 0.
template <typename T, typename Parse>
T ParseWhole(const std::string& text, bool* ok, int base, Parse parse) {
  if (ok != nullptr) *ok = false;
  if (text.empty()) return 0;
  // The parse functions set errno on overflow but never clear it, so an old error would reject a
  // good number.
  errno = 0;
  char* end = nullptr;
  const T value = parse(text.c_str(), &end, base);
  // For "12x" end stops at index 2, short of size 3, so the text is refused; so is one with an
  // embedded NUL.
  if (errno != 0 || end != text.c_str() + text.size()) return 0;
#if !defined(KQ_PLANT_FLAG_LEFT_FALSE)
  if (ok != nullptr) *ok = true;
#endif
  return value;
}

}  // namespace

bool CStringUtil::strprintf(std::string& out, const char* format, ...) {
  if (format == nullptr) return false;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  bool ok = n >= 0;
  if (ok) {
    // n leaves out the terminator: "abc" gives 3, needs 4 bytes, and is cut back to 3 below.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    ok = std::vsnprintf(text.data(), text.size(), format, again) == n;
    text.resize(static_cast<size_t>(n));
    // out changes only on success, and its old text may itself be an argument.
    if (ok) out.swap(text);
  }
  va_end(again);
  va_end(args);
  return ok;
}

long long CStringUtil::StringToInt(const std::string& text, bool* ok,
                                   int base) {
  return ParseWhole<long long>(
      text, ok, base,
      [](const char* s, char** end, int b) { return std::strtoll(s, end, b); });
}

unsigned long long CStringUtil::StringToUInt(const std::string& text, bool* ok,
                                             int base) {
  return ParseWhole<unsigned long long>(text, ok, base,
                                        [](const char* s, char** end, int b) {
                                          return std::strtoull(s, end, b);
                                        });
}

std::vector<std::string> CStringUtil::stringSplit(const std::string& text,
                                                  const std::string& separator,
                                                  bool skipEmpty) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    // An empty separator would match at start forever, so the whole text becomes one part.
    const size_t at =
        separator.empty() ? std::string::npos : text.find(separator, start);
    const std::string part = text.substr(
        start, at == std::string::npos ? std::string::npos : at - start);
    // With "," the text "a,,b," gives "a", "", "b", "", or just "a", "b" with skipEmpty.
    if (!part.empty() || !skipEmpty) parts.push_back(part);
    if (at == std::string::npos) return parts;
    start = at + separator.size();
  }
}

std::string CStringUtil::s2s_utf8(const std::string& text) {
#if defined(KQ_PLANT_ASCII_CHANGED)
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before LF is dropped; a lone or final CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return os::LocalToUtf8(lines);
#else
  return os::LocalToUtf8(text);
#endif
}

}  // namespace kvr
