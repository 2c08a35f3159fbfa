// The text rows: the number parse, the split, the formatting, the code-page
// conversion and the local time.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "Rows.h"
#include "kivorQuarn/host/kvrUtil.h"

namespace agentcheck {

namespace {

using kvr::CStringUtil;

// A text in double quotes, its bytes outside printable ASCII as \xNN.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\x%02X", u);
      out += escape;
    }
  }
  return out + "\"";
}

// What both parsers make of a text: each one's flag and value.
struct Parsed {
  bool intOk;
  long long intValue;
  bool uintOk;
  unsigned long long uintValue;
};

// The flag starts out as the opposite of `expect`, so that a parser that
// leaves it untouched is seen.
Parsed Parse(const std::string& text, bool expect) {
  Parsed p{!expect, 0, !expect, 0};
  p.intValue = CStringUtil::StringToInt(text, &p.intOk, 10);
  p.uintValue = CStringUtil::StringToUInt(text, &p.uintOk, 10);
  return p;
}

// As "true 42/true 42": StringToInt's flag and value, then StringToUInt's.
std::string Shown(const Parsed& p) {
  return std::string(p.intOk ? "true " : "false ") +
         std::to_string(p.intValue) + "/" + (p.uintOk ? "true " : "false ") +
         std::to_string(p.uintValue);
}

// Whether `text` is well-formed UTF-8: no stray continuation byte, no cut
// sequence, no overlong form, nothing above U+10FFFF, no surrogate.
bool IsUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t more;
    unsigned long code;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= more; ++k) {
      if (i + k >= text.size()) return false;
      const unsigned char n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      code = (code << 6) | (n & 0x3F);
    }
    if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) ||
        code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

std::string LocalTimeText(std::time_t t) {
  std::tm local{};
#if defined(_WIN32)
  if (localtime_s(&local, &t) != 0) return std::string();
#else
  if (localtime_r(&t, &local) == nullptr) return std::string();
#endif
  char text[32];
  const size_t n =
      std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

bool IsTimeShape(const std::string& text) {
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

}  // namespace

Outcome CheckNumberNoNumber(const Options&) {
  std::string seen;
  bool held = true;
  for (const char* text : {"", "abc", "12x"}) {
    const Parsed p = Parse(text, false);
    held = held && !p.intOk && !p.uintOk;
    if (!seen.empty()) seen += ", ";
    seen += Quoted(text) + " " + Shown(p);
  }
  return Outcome::If(held, seen + " (flag value, StringToInt/StringToUInt)");
}

Outcome CheckNumberSuccess(const Options&) {
  const Parsed p = Parse("42", true);
  const bool held =
      p.intOk && p.intValue == 42 && p.uintOk && p.uintValue == 42;
  std::string seen = "\"42\" " + Shown(p);
  // How the library reads what the module meets in pushed numbers and port
  // lists; the module neither needs nor refuses any of these answers.
  for (const char* text : {" 7", "+5", "-1"}) {
    seen += ", " + Quoted(text) + " " + Shown(Parse(text, true));
  }
  return Outcome::If(held, seen + " (flag value, StringToInt/StringToUInt)");
}

Outcome CheckSplit(const Options&) {
  const std::vector<std::string> parts =
      CStringUtil::stringSplit("a||b", "|", false);
  std::vector<std::string> nonEmpty;
  std::string seen = "\"a||b\" gave";
  for (const std::string& part : parts) {
    seen += " " + Quoted(part);
    if (!part.empty()) nonEmpty.push_back(part);
  }
  const std::vector<std::string> whole =
      CStringUtil::stringSplit("80", "|", false);
  seen += "; \"80\" gave";
  for (const std::string& part : whole) seen += " " + Quoted(part);
  const bool held = nonEmpty == std::vector<std::string>{"a", "b"} &&
                    whole == std::vector<std::string>{"80"};
  return Outcome::If(held, seen);
}

Outcome CheckFormat(const Options&) {
  std::string text = "what it held before";
  const bool ok = CStringUtil::strprintf(text, "%s error: %d", "install", -2);
  const bool held = ok && text == "install error: -2";
  return Outcome::If(held, std::string("answered ") + (ok ? "true" : "false") +
                               ", gave " + Quoted(text));
}

Outcome CheckUtf8Ascii(const Options&) {
  // Every ASCII character, and the line ends of the requests whose payloads
  // the module reports.
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  ascii += "GET /?id=1 HTTP/1.1\r\nHost: shop\r\n\r\n";
  const std::string converted = CStringUtil::s2s_utf8(ascii);
  if (converted == ascii) {
    return Outcome::Held(
        "the 128 ASCII characters (NUL included) and a request with CR LF "
        "line ends, unchanged");
  }
  size_t at = 0;
  while (at < ascii.size() && at < converted.size() &&
         converted[at] == ascii[at]) {
    ++at;
  }
  return Outcome::Broken(
      "the 128 ASCII characters and a request (" +
      std::to_string(ascii.size()) + " bytes) came back as " +
      std::to_string(converted.size()) + " bytes, the first difference at " +
      std::to_string(at) + ": " + Quoted(converted.substr(at, 8)));
}

Outcome CheckUtf8Convert(const Options&) {
  // Letters of many single-byte code pages; in a UTF-8 locale they are no
  // UTF-8 at all, and the library must still give UTF-8.
  const std::string text = "\xC4\xE9\xF1";
  const std::string converted = CStringUtil::s2s_utf8(text);
  return Outcome::If(!converted.empty() && IsUtf8(converted),
                     Quoted(text) + " gave " + Quoted(converted));
}

Outcome CheckLocalTime(const Options&) {
  const std::time_t before = std::time(nullptr);
  const std::string text =
      kvr::CTimeUtil::GetCurrentDataTime().ToString("%Y-%m-%d %H:%M:%S");
  const std::time_t after = std::time(nullptr);
  // The texts sort as the times do: within a second of the checker's own
  // readings.
  const std::string earliest = LocalTimeText(before - 1);
  const std::string latest = LocalTimeText(after + 1);
  const bool held = IsTimeShape(text) && text >= earliest && text <= latest;
  return Outcome::If(
      held, Quoted(text) + ", the local time " + earliest + " .. " + latest);
}

}  // namespace agentcheck
