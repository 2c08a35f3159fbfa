// What the engine hands over cannot take the host down: stated lengths that
// no record can have, and exceptions on the way through the callback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "events/EngineEventGate.h"
#include "events/QuarnCallback.h"
#include "settings/QuarnConfig.h"
#include "tests/events/EventsTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

using quarnsim::EventRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const uintptr_t kTop = std::numeric_limits<uintptr_t>::max();

TEST(EngineEventFieldTest,
     AFieldMustBeShorterThanTwoGigabytesAndEndInTheAddressSpace) {
  struct Case {
    const char* name;
    uintptr_t start;
    size_t offset;
    uint32_t length;
    bool fits;
  };
  const Case cases[] = {
      {"empty", 0x1000, 84, 0, true},
      {"short", 0x1000, 32, 5, true},
      {"just below 2^31", 0x1000, 84, 0x7fffffffu, true},
      {"2^31", 0x1000, 84, 0x80000000u, false},
      {"2^32 - 1", 0x1000, 32, 0xffffffffu, false},
      // The last byte of the field is the last address: still inside.
      {"ends at the top", kTop - 99, 84, 16, true},
      {"one past the top", kTop - 99, 84, 17, false},
      {"below 2^31 but wraps around", kTop - 0x7fff0000u, 84, 0x7fffffffu,
       false},
      {"empty at the top", kTop - 10, 84, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EngineEvent::FieldFitsAt(c.start, c.offset, c.length), c.fits);
  }
}

class EngineEventBoundaryTest : public ::testing::Test {
 protected:
  EngineEventBoundaryTest()
      : settings_(CSingleton<CQuarnConfig>::NewInstance()),
        callback_(CSingleton<CQuarnCallback>::NewInstance()) {}
  ~EngineEventBoundaryTest() override { SetEngineEventHookForTesting(nullptr); }

  int Deliver(const EventRecord& record) {
    EventRecord copy(record);
    return OnEngineEvent(copy.data());
  }

  LogCapture log_;
  NetCapture net_;
  CQuarnConfig* settings_;
  CQuarnCallback* callback_;
};

// A record stating the length at `offset`, and holding only a few bytes of
// what it states.
EventRecord Stating(EventRecord record, size_t offset, uint32_t length) {
  quarnsim::PutUint32(&record, offset, length);
  return record;
}

TEST_F(EngineEventBoundaryTest, ImpossibleLengthsAreRefusedUnread) {
  settings_->SetWafPacketCount(1);  // an accepted hit would be sent at once
  const EventRecord line = quarnsim::MakeLogEvent("hello");
  const EventRecord hit = quarnsim::MakeRuleHitEvent(HitWithId("r"));
  struct Case {
    const char* name;
    EventRecord record;
  };
  const Case cases[] = {
      {"log text of 2^31",
       Stating(line, quarnsim::kLogLengthOffset, 0x80000000u)},
      {"log text of 2^32 - 1",
       Stating(line, quarnsim::kLogLengthOffset, 0xffffffffu)},
      {"payload of 2^31",
       Stating(hit, quarnsim::kHitPayloadLengthOffset, 0x80000000u)},
      {"payload of 2^32 - 1",
       Stating(hit, quarnsim::kHitPayloadLengthOffset, 0xffffffffu)},
  };
  const char kRefusal[] =
      "engine event refused: a stated length no record can have";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Deliver(c.record), -1);
    // Logged by the first refusal, at the boundary.
    EXPECT_THAT(log_.Texts(), ElementsAre(kRefusal));
  }
  // Straight to the handlers, too.
  const EventRecord bigLine =
      Stating(line, quarnsim::kLogLengthOffset, 0x80000000u);
  const EventRecord bigHit =
      Stating(hit, quarnsim::kHitPayloadLengthOffset, 0x80000000u);
  const EngineEvent lineEvent(bigLine.data());
  const EngineEvent hitEvent(bigHit.data());
  EXPECT_EQ(callback_->HandleEngineLog(&lineEvent), -1);
  EXPECT_EQ(callback_->HandleWafRuleHit(&hitEvent), -1);

  callback_->FlushRuleHits();
  EXPECT_THAT(net_.Lines(), IsEmpty()) << "no hit was kept";
  EXPECT_THAT(log_.Texts(), ElementsAre(kRefusal));
  EXPECT_THAT(log_.Levels(kRefusal), ElementsAre(3));
  // Lengths that can be are read as stated.
  EXPECT_EQ(Deliver(line), 0);
  EXPECT_EQ(Deliver(hit), 0);
  EXPECT_EQ(log_.Count("[Quarn]hello"), 1);
  EXPECT_EQ(Bodies(net_, "T_MSG_WAF_RULE_HIT").size(), 1u);
}

// The words where a log line and a rule hit state their lengths belong to
// other fields, or to nothing, in every other record: they are not lengths
// there, whatever they hold.
TEST_F(EngineEventBoundaryTest, OnlyALogLineAndARuleHitStateALength) {
  const uint32_t kHuge = 0xffffffffu;
  const size_t kLogLength = quarnsim::kLogLengthOffset;
  const size_t kPayloadLength = quarnsim::kHitPayloadLengthOffset;
  struct Case {
    const char* name;
    EventRecord record;
    size_t offset;  // where the record holds kHuge
    int result;
  };
  const Case cases[] = {
      {"ignored log sub-type 0", quarnsim::MakeEvent(2, 0, nullptr, 0),
       kLogLength, 0},
      {"log sub-type 2", quarnsim::MakeEvent(2, 2, nullptr, 0), kPayloadLength,
       -1},
      {"other type 3, sub-type 1", quarnsim::MakeEvent(3, 1, nullptr, 0),
       kLogLength, 0},
      {"WAF sub-type 1", quarnsim::MakeEvent(4, 1, nullptr, 0), kLogLength, 0},
      {"diagnostic", quarnsim::MakeDiagnosticEvent(std::vector<int32_t>(11, 1)),
       kPayloadLength, 0},
      {"unknown type 9, sub-type 1", quarnsim::MakeEvent(9, 1, nullptr, 0),
       kLogLength, 0},
      {"unknown type 9, sub-type 2", quarnsim::MakeEvent(9, 2, nullptr, 0),
       kPayloadLength, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Deliver(Stating(c.record, c.offset, kHuge)), c.result);
    EXPECT_THAT(log_.Texts(), IsEmpty()) << "refused as if it were a length";
  }
}

// What the hook throws next.
enum class Throw { kNoMemory, kLengthError, kRuntimeError, kNotAnException };
Throw g_throw = Throw::kNoMemory;

void ThrowingHook(const void*) {
  switch (g_throw) {
    case Throw::kNoMemory:
      throw std::bad_alloc();
    case Throw::kLengthError:
      throw std::length_error("basic_string::_M_create");
    case Throw::kRuntimeError:
      throw std::runtime_error("x");
    case Throw::kNotAnException:
      throw 7;
  }
}

TEST_F(EngineEventBoundaryTest,
       AnExceptionEndsAtTheBoundaryAndIsLoggedOncePerKind) {
  SetEngineEventHookForTesting(&ThrowingHook);
  const EventRecord line = quarnsim::MakeLogEvent("hello");
  const EventRecord hit = quarnsim::MakeRuleHitEvent(HitWithId("r"));
  // On a thread of its own, as the engine delivers.
  std::thread engine([&] {
    for (Throw kind :
         {Throw::kNoMemory, Throw::kLengthError, Throw::kNoMemory,
          Throw::kRuntimeError, Throw::kNotAnException, Throw::kLengthError}) {
      g_throw = kind;
      SCOPED_TRACE(static_cast<int>(kind));
      EXPECT_EQ(Deliver(line), -1);
      EXPECT_EQ(Deliver(hit), -1) << "a WAF event too";
    }
  });
  engine.join();
  EXPECT_THAT(log_.Texts(),
              ElementsAre("engine event refused: out of memory",
                          "engine event refused: a length error",
                          "engine event refused: an error",
                          "engine event refused: an unknown exception"));
  for (const LogRecord& record : log_.Records())
    EXPECT_EQ(record.level, 3) << record.text;

  // The events that threw are no longer counted in: later ones go through,
  // and a close on another thread does not wait for them (it would, for
  // seconds).
  SetEngineEventHookForTesting(nullptr);
  log_.Clear();
  EXPECT_EQ(Deliver(line), 0);
  EXPECT_THAT(log_.Texts(), ElementsAre("[Quarn]hello"));
  const auto before = std::chrono::steady_clock::now();
  CloseEngineEvents();
  const long long closeMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - before)
          .count();
  EXPECT_LT(closeMs, 2000) << "the close waited for events that had ended";
}

// Holds an event inside the callback, on the engine's thread, until the test
// lets it go.
struct HeldEvent {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool inside = false;
  static inline bool release = false;

  static void Hook(const void*) {
    std::unique_lock<std::mutex> lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [] { return release; });
  }
  static bool Wait(const bool* flag) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30),
                            [flag] { return *flag; });
  }
  static void Set(bool* flag) {
    std::lock_guard<std::mutex> lock(mutex);
    *flag = true;
    changed.notify_all();
  }
};

// The count of events in the callback stays right across events that ended
// on the closing thread itself: the close still waits for one that another
// thread is handling, goes on as soon as that one has left (not at its limit
// of seconds), and afterwards events are answered 0 unread.
TEST_F(EngineEventBoundaryTest, TheCloseWaitsForAnEventBeingHandledElsewhere) {
  const EventRecord line = quarnsim::MakeLogEvent("hello");
  EXPECT_EQ(Deliver(line), 0);
  EXPECT_EQ(Deliver(quarnsim::MakeEvent(2, 7, nullptr, 0)), -1);

  SetEngineEventHookForTesting(&HeldEvent::Hook);
  std::thread engine([&] { EXPECT_EQ(Deliver(line), 0); });
  if (!HeldEvent::Wait(&HeldEvent::inside)) {
    // The thread is let go and joined before the test ends: a thread left
    // running would end the process instead of failing the case.
    HeldEvent::Set(&HeldEvent::release);
    engine.join();
    FAIL() << "the event did not reach the module: a gate closed by an "
              "earlier case of this process?";
  }
  // The close runs on this thread, which handled the events above.
  bool closed = false;
  bool closedEarly = true;
  std::thread releaser([&] {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(50));  // a chance to return early
    {
      std::lock_guard<std::mutex> lock(HeldEvent::mutex);
      closedEarly = closed;
    }
    HeldEvent::Set(&HeldEvent::release);
  });
  const auto before = std::chrono::steady_clock::now();
  CloseEngineEvents();
  const long long closeMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - before)
          .count();
  HeldEvent::Set(&closed);
  releaser.join();
  engine.join();
  EXPECT_FALSE(closedEarly)
      << "the close returned while an event was being handled";
  EXPECT_LT(closeMs, 2000)
      << "the close missed the event's leaving and waited out its limit";

  log_.Clear();
  HeldEvent::inside = false;
  EXPECT_EQ(Deliver(line), 0);
  EXPECT_EQ(Deliver(quarnsim::MakeEvent(2, 7, nullptr, 0)), 0)
      << "not even refused";
  EXPECT_FALSE(HeldEvent::inside) << "a closed callback reached the module";
  EXPECT_THAT(log_.Texts(), IsEmpty());
}

}  // namespace
}  // namespace kqtest
