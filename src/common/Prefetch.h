// Prefetch: asks the processor for memory ahead of its use, where another
// core wrote it and its first read would otherwise wait for the line. A
// hint only: what the program does is the same without it.
#ifndef KIVORQUARN_COMMON_PREFETCH_H_
#define KIVORQUARN_COMMON_PREFETCH_H_

#include <stddef.h>

// The cache lines of the `size` bytes at `address`, at most `maxLines` of
// them (one line when `size` is 0).
inline void Prefetch(const void* address, size_t size = 0,
                     size_t maxLines = 1) {
#if defined(__GNUC__)
  const size_t kLine = 64;
  const char* bytes = static_cast<const char*>(address);
  size_t lines = size == 0 ? 1 : (size + kLine - 1) / kLine;
  if (lines > maxLines) lines = maxLines;
  for (size_t i = 0; i < lines; ++i) __builtin_prefetch(bytes + kLine * i);
#else
  (void)address;
  (void)size;
  (void)maxLines;
#endif
}

#endif  // KIVORQUARN_COMMON_PREFETCH_H_
