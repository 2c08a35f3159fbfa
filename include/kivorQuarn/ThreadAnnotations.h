// Annotations for clang's thread-safety analysis (-Wthread-safety): which
// lock guards which data, which functions expect a lock held or not held,
// and the order in which locks are taken. Other compilers see nothing; the
// annotations change no code and no layout.
//
// The agent's lock classes (host/kvrUtil.h) carry the matching attributes
// of their own: CMutexUtil and CReadWriteLockUtil are capabilities, their
// guards scoped ones.
#ifndef KIVORQUARN_THREADANNOTATIONS_H_
#define KIVORQUARN_THREADANNOTATIONS_H_

#if defined(__clang__)
#define KQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KQ_THREAD_ANNOTATION(x)
#endif

// A field or variable read and written only while `x` is held.
#define KQ_GUARDED_BY(x) KQ_THREAD_ANNOTATION(guarded_by(x))
// A lock taken only before (or after) the ones named; the analysis checks
// the order where both are taken in one function.
#define KQ_ACQUIRED_BEFORE(...) \
  KQ_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define KQ_ACQUIRED_AFTER(...) KQ_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// A type whose objects are locks, and a guard that holds locks from its
// construction to its end; the functions that take and give them back.
#define KQ_CAPABILITY(x) KQ_THREAD_ANNOTATION(capability(x))
#define KQ_SCOPED_CAPABILITY KQ_THREAD_ANNOTATION(scoped_lockable)
#define KQ_ACQUIRE(...) KQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KQ_RELEASE(...) KQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function the analysis does not look into.
#define KQ_NO_THREAD_SAFETY_ANALYSIS \
  KQ_THREAD_ANNOTATION(no_thread_safety_analysis)
// The caller holds (or does not hold) the lock.
#define KQ_REQUIRES(...) KQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KQ_EXCLUDES(...) KQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

#endif  // KIVORQUARN_THREADANNOTATIONS_H_
