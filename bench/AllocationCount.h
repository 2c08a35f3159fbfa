// Counts the process's heap allocations, for benchmarks that report how
// many an operation makes: the benchmark binary replaces the global
// operator new with one that counts, and nothing else changes.
#ifndef KIVORQUARN_BENCH_ALLOCATIONCOUNT_H_
#define KIVORQUARN_BENCH_ALLOCATIONCOUNT_H_

#include <stdint.h>

// Allocations made so far by every thread.
uint64_t AllocationsSoFar();

#endif  // KIVORQUARN_BENCH_ALLOCATIONCOUNT_H_
