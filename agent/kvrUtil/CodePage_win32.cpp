#include "kvrUtil/CodePage.h"

#include <windows.h>

namespace kvr {
namespace os {

// Through UTF-16, the only way Windows converts between code pages. Without
// MB_ERR_INVALID_CHARS a byte that does not convert becomes the code page's
// replacement character rather than failing the whole text.
std::string LocalToUtf8(const std::string& text) {
  if (text.empty()) return std::string();
  const int inSize = static_cast<int>(text.size());
  int wideSize =
      MultiByteToWideChar(CP_ACP, 0, text.data(), inSize, nullptr, 0);
  if (wideSize <= 0) return std::string();
  std::wstring wide(static_cast<size_t>(wideSize), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), inSize, &wide[0], wideSize);
  int outSize = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, nullptr,
                                    0, nullptr, nullptr);
  if (outSize <= 0) return std::string();
  std::string out(static_cast<size_t>(outSize), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, &out[0], outSize,
                      nullptr, nullptr);
  return out;
}

}  // namespace os
}  // namespace kvr
