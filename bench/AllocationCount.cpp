/*
 * Replaces global new and delete with malloc and free, counting each request, even one that then
 * fails.
 */
#include "AllocationCount.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace {

// Relaxed: a count, read only once the threads that allocate are done.
std::atomic<uint64_t> g_nAllocations{0};

void* Allocate(size_t size) {
  g_nAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the next line would take for exhaustion.
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

uint64_t AllocationsSoFar() { return g_nAllocations.load(); }

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// Allocate gets its memory from malloc, so each form must release with free.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
