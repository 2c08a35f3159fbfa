// The lock primitives, through their guards (the only way to them): the
// mutex is re-entrant, the read-write lock lets readers in together and a
// writer in alone.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "kivorQuarn/host/kvrUtil.h"
#include "tests/agent/AgentTestUtil.h"

namespace kqtest {
namespace {

// Drives the mutex and the read-write lock from two threads, with atomic flags publishing how far
// each thread has got. That a thread is blocked is shown by giving it a chance to run and finding
// its flag still false; that it gets through is shown by WaitUntil seeing the flag turn true. Each
// lock is declared ahead of the guards and threads that use it, so it is destroyed after them.
TEST(MutexTest, OwnerLocksTwiceWhileOthersWaitForBothUnlocks) {
  kvr::CMutexUtil mutex;
  std::atomic<bool> ownerHasItTwice{false};
  std::atomic<bool> releaseOnce{false};
  std::atomic<bool> releaseAll{false};
  std::thread owner([&] {
    kvr::CMutexLockUtil outer(&mutex);
    {
      kvr::CMutexLockUtil inner(&mutex);  // not re-entrant: hangs here
      ownerHasItTwice = true;
      WaitUntil([&] { return releaseOnce.load(); });
    }
    // The inner guard is gone here but the outer one still holds the mutex, so the other thread
    // must stay blocked until releaseAll.
    WaitUntil([&] { return releaseAll.load(); });
  });
  ASSERT_TRUE(WaitUntil([&] { return ownerHasItTwice.load(); }))
      << "the second lock by the same thread blocked";

  std::atomic<bool> otherGotIt{false};
  std::thread other([&] {
    kvr::CMutexLockUtil guard(&mutex);
    otherGotIt = true;
  });
  GiveOtherThreadsAChance();
  EXPECT_FALSE(otherGotIt);
  releaseOnce = true;
  GiveOtherThreadsAChance();
  EXPECT_FALSE(otherGotIt) << "one unlock released a lock taken twice";
  releaseAll = true;
  EXPECT_TRUE(WaitUntil([&] { return otherGotIt.load(); }));
  owner.join();
  other.join();
}

TEST(MutexTest, GuardHoldsTheLockForItsScope) {
  kvr::CMutexUtil mutex;
  std::atomic<bool> otherGotIt{false};
  std::unique_ptr<std::thread> other;
  {
    kvr::CMutexLockUtil guard(&mutex);
    // The thread starts while the guard is held, so its own guard can be built only after the
    // block below ends.
    other.reset(new std::thread([&] {
      kvr::CMutexLockUtil inner(&mutex);
      otherGotIt = true;
    }));
    GiveOtherThreadsAChance();
    EXPECT_FALSE(otherGotIt);
  }
  EXPECT_TRUE(WaitUntil([&] { return otherGotIt.load(); }));
  other->join();
}

enum class Mode { kRead, kWrite };

// One row: the mode the first thread holds, the mode the second asks for, and whether the second
// must block meanwhile.
struct RwCase {
  Mode held;
  Mode wanted;
  bool waits;
};

// A guard of the mode, held until the holder is reset.
struct Held {
  std::unique_ptr<kvr::CReadLockUtil> reading;
  std::unique_ptr<kvr::CWriteLockUtil> writing;
  // Take fills only one of the two pointers; resetting the empty one does nothing, so no mode
  // check is needed.
  void Release() {
    reading.reset();
    writing.reset();
  }
};

void Take(kvr::CReadWriteLockUtil* lock, Mode mode, Held* held) {
  if (mode == Mode::kRead) {
    held->reading.reset(new kvr::CReadLockUtil(lock));
  } else {
    held->writing.reset(new kvr::CWriteLockUtil(lock));
  }
}

class ReadWriteLockTest : public ::testing::TestWithParam<RwCase> {};

TEST_P(ReadWriteLockTest, SecondThreadWaitsOnlyWhenAWriterIsInvolved) {
  const RwCase c = GetParam();
  kvr::CReadWriteLockUtil lock;
  Held first;
  Take(&lock, c.held, &first);
  std::atomic<bool> gotIt{false};
  std::atomic<bool> done{false};
  std::thread other([&] {
    Held second;
    Take(&lock, c.wanted, &second);
    // Take returns only once the guard is built, so this flag means the lock was granted.
    gotIt = true;
    second.Release();
    done = true;
  });
  if (c.waits) {
    GiveOtherThreadsAChance();
    EXPECT_FALSE(gotIt);
  } else {
    EXPECT_TRUE(WaitUntil([&] { return gotIt.load(); }))
        << "a reader waited for another reader";
  }
  // In the read/read case the first guard is held up to here, so gotIt turned true with both
  // readers inside.
  first.Release();
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
  other.join();
}

INSTANTIATE_TEST_SUITE_P(
    HeldThenWanted, ReadWriteLockTest,
    ::testing::Values(RwCase{Mode::kRead, Mode::kRead, false},
                      RwCase{Mode::kRead, Mode::kWrite, true},
                      RwCase{Mode::kWrite, Mode::kRead, true},
                      RwCase{Mode::kWrite, Mode::kWrite, true}));

TEST(ReadWriteGuardTest, GuardsHoldTheirModeForTheirScope) {
  kvr::CReadWriteLockUtil lock;
  std::atomic<bool> writerIn{false};
  std::unique_ptr<std::thread> writer;
  {
    kvr::CReadLockUtil reading(&lock);
    writer.reset(new std::thread([&] {
      kvr::CWriteLockUtil writing(&lock);
      writerIn = true;
    }));
    GiveOtherThreadsAChance();
    EXPECT_FALSE(writerIn);
  }
  EXPECT_TRUE(WaitUntil([&] { return writerIn.load(); }));
  writer->join();
  // Taken on the main thread after the join: a read or write lock left behind would block here.
  kvr::CWriteLockUtil again(&lock);  // both guards let go of the lock
}

}  // namespace
}  // namespace kqtest
