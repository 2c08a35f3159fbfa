// The lock rows: CMutexUtil and CReadWriteLockUtil. A lock that does not
// keep its promise may hold a thread of the check for good: such a thread
// is left behind, and the lock with it (never destroyed).
#include <memory>
#include <string>
#include <thread>

#include "Flag.h"
#include "Rows.h"
#include "kivorQuarn/host/kvrUtil.h"

namespace agentcheck {

namespace {

// The steps of one thread that takes a lock and holds it until told to let
// it go. Shared with the thread, which may outlive the check.
struct Holder {
  Flag locked;
  Flag release;
  Flag done;
};

// Runs `body` on a thread of its own, which is left behind if it never
// ends; the check waits for `done` instead of joining it.
template <typename Body>
void Spawn(Body body) {
  std::thread(std::move(body)).detach();
}

}  // namespace

Outcome CheckMutex(const Options&) {
  // Never destroyed: a thread may stay inside it for good.
  kvr::CMutexUtil* mutex = new kvr::CMutexUtil;
  auto holder = std::make_shared<Holder>();
  auto again = std::make_shared<Flag>();
  Spawn([mutex, holder, again] {
    {
      kvr::CMutexLockUtil outer(mutex);
      holder->locked.Raise();
      {
        kvr::CMutexLockUtil inner(mutex);
        again->Raise();
      }
      holder->release.Wait(kPromptly);
    }
    holder->done.Raise();
  });
  if (!holder->locked.Wait(kPromptly)) {
    return Outcome::Broken("a first lock did not return");
  }
  if (!again->Wait(kPromptly)) {
    return Outcome::Broken(
        "the thread that holds it locked it again and did not return");
  }
  auto other = std::make_shared<Holder>();
  Spawn([mutex, other] {
    {
      kvr::CMutexLockUtil guard(mutex);
      other->locked.Raise();
    }
    other->done.Raise();
  });
  const bool waited = !other->locked.Wait(kAWhile);
  holder->release.Raise();
  const bool tookItAfter = other->locked.Wait(kPromptly);
  if (!waited) {
    return Outcome::Broken(
        "locked again by its holder, but another thread got it while held");
  }
  if (!tookItAfter) {
    return Outcome::Broken(
        "locked again by its holder; another thread waited, and went on "
        "waiting after the holder let go");
  }
  if (holder->done.Wait(kPromptly) && other->done.Wait(kPromptly)) delete mutex;
  return Outcome::Held(
      "locked again by its holder; another thread waited until the holder "
      "let go");
}

Outcome CheckReadWriteLock(const Options&) {
  kvr::CReadWriteLockUtil* lock = new kvr::CReadWriteLockUtil;
  auto first = std::make_shared<Holder>();
  auto second = std::make_shared<Holder>();
  auto writer = std::make_shared<Holder>();
  auto reader = std::make_shared<Holder>();
  auto read = [lock](const std::shared_ptr<Holder>& h) {
    Spawn([lock, h] {
      {
        kvr::CReadLockUtil guard(lock);
        h->locked.Raise();
        h->release.Wait(kPromptly);
      }
      h->done.Raise();
    });
  };
  read(first);
  if (!first->locked.Wait(kPromptly)) {
    return Outcome::Broken("a first reader did not get it");
  }
  read(second);
  const bool shared = second->locked.Wait(kPromptly);
  Spawn([lock, writer] {
    {
      kvr::CWriteLockUtil guard(lock);
      writer->locked.Raise();
      writer->release.Wait(kPromptly);
    }
    writer->done.Raise();
  });
  const bool writerWaited = !writer->locked.Wait(kAWhile);
  first->release.Raise();
  second->release.Raise();
  const bool writerGotIt = writer->locked.Wait(kPromptly);
  bool readerWaited = false;
  bool readerGotIt = false;
  if (writerGotIt) {
    read(reader);
    readerWaited = !reader->locked.Wait(kAWhile);
    writer->release.Raise();
    readerGotIt = reader->locked.Wait(kPromptly);
    reader->release.Raise();
  }
  writer->release.Raise();
  const bool allDone = first->done.Wait(kPromptly) &&
                       second->done.Wait(kPromptly) &&
                       writer->done.Wait(kPromptly) &&
                       (!writerGotIt || reader->done.Wait(kPromptly));
  std::string seen;
  seen += shared ? "two readers held it at once" : "a second reader waited";
  seen += writerWaited ? "; a writer waited for them"
                       : "; a writer got it while readers held it";
  if (!writerGotIt) {
    seen += ", and did not get it after they let go";
  } else {
    seen += readerWaited ? "; a reader waited for the writer"
                         : "; a reader got it while the writer held it";
    if (!readerGotIt) seen += ", and did not get it after the writer let go";
  }
  const bool held =
      shared && writerWaited && writerGotIt && readerWaited && readerGotIt;
  if (allDone) delete lock;
  return Outcome::If(held, seen);
}

}  // namespace agentcheck
