#include "kvrUtil/CodePage.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

namespace kvr {
namespace os {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsUtf8(const char* codeset) {
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

// Without a converter only ASCII is known for sure.
std::string AsciiOnly(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
    } else {
      out += kReplacement;
    }
  }
  return out;
}

}  // namespace

std::string LocalToUtf8(const std::string& text) {
  // The text is read at once; nothing in the process changes the locale
  // while the agent's threads run.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0') return AsciiOnly(text);
  if (IsUtf8(codeset)) return text;
  iconv_t cd = iconv_open("UTF-8", codeset);
  // iconv_open's failure value, as POSIX defines it.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (cd == reinterpret_cast<iconv_t>(-1)) return AsciiOnly(text);

  std::string out;
  out.reserve(text.size());
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buf[512];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof(buf);
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut short by the end of the text.
    out += kReplacement;
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* o = buf;
  size_t oLeft = sizeof(buf);
  iconv(cd, nullptr, nullptr, &o, &oLeft);  // the closing shift sequence
  out.append(buf, static_cast<size_t>(o - buf));
  iconv_close(cd);
  return out;
}

}  // namespace os
}  // namespace kvr
