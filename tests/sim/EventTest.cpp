// The simulated engine's events: delivered through the stored callback, on
// the engine's own thread, in queue order, with the callback's results
// kept per ticket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent/AgentTestUtil.h"
#include "tests/sim/SimTestUtil.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using quarnsim::GetUint32;

// Each test queues events through sim_ or the entry points in e_. The engine delivers them on
// another thread to EventLog::Callback, which stores a copy of the record and returns 100 plus the
// delivery's index. A successful install queues a log line of its own, so after Install(2) ticket
// 0 is taken and a test's own events start at 1. Tests call Drain before they read the log or
// results, because delivery is asynchronous. Hooks capture test locals by reference, so a test
// with a hook drains before those locals go out of scope.
std::string Bytes(const quarnsim::EventRecord& record) {
  return std::string(record.begin(), record.end());
}

TEST_F(SimTest, InstallAndStartSendLogLines) {
  Install(2);
  Install(4);
  ASSERT_EQ(e_.start_defense_engine(), 0);
  // Two install lines and the start line make three deliveries.
  EXPECT_EQ(sim_.Drain(), 3);
  EXPECT_THAT(EventLog::Get().LogTexts(),
              ElementsAre("quarn module 2 installed",
                          "quarn module 4 installed", "quarn engine started"));
}

TEST_F(SimTest, RefusedCallsSendNothing) {
  e_.start_defense_engine();  // no master module
  Install(2);
  e_.init_defense_mod(driver_.path(), 2, &EventLog::Callback);  // exists
  // With module 2 installed an unforced start would succeed and queue its line. The count of 1
  // below therefore shows that a forced answer of 0 skips the event too.
  sim_.Force("start_defense_engine", 0);
  e_.start_defense_engine();
  EXPECT_EQ(sim_.Drain(), 1);
  EXPECT_THAT(EventLog::Get().LogTexts(),
              ElementsAre("quarn module 2 installed"));
}

TEST_F(SimTest, EventsArriveInOrderOnTheEnginesOwnThread) {
  Install(2);
  const int kCount = 50;
  for (int i = 1; i <= kCount; ++i) {
    EXPECT_EQ(sim_.EmitLog("line " + std::to_string(i)), i)
        << "tickets in order";
  }
  EXPECT_EQ(sim_.Drain(), kCount + 1);

  const std::vector<EventLog::Delivery> deliveries =
      EventLog::Get().Deliveries();
  // This has to stop the test on a mismatch, since the loop below indexes both vectors up to
  // kCount.
  ASSERT_EQ(deliveries.size(), static_cast<size_t>(kCount + 1));
  std::vector<std::string> texts = EventLog::Get().LogTexts();
  for (int i = 0; i <= kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(texts[i], i == 0 ? "quarn module 2 installed"
                               : "line " + std::to_string(i));
    const unsigned char* r =
        reinterpret_cast<const unsigned char*>(deliveries[i].bytes.data());
    EXPECT_EQ(GetUint32(r, quarnsim::kEventSequenceOffset),
              static_cast<uint32_t>(i))
        << "the ticket is the sequence number";
    EXPECT_NE(deliveries[i].thread, std::this_thread::get_id());
    EXPECT_EQ(deliveries[i].thread, deliveries[0].thread)
        << "one engine thread";
  }
}

// The id a test process waits on after an unload (tests/support/SimEngine):
// none before the first event; on Windows the one thread's id from then on.
TEST_F(SimTest, TheEventThreadIsNamedOnceThereIsOne) {
  using EventThreadFn = unsigned long (*)();
  // The function is looked up by name and cast, so this signature must match the library's export.
  auto eventThread =
      reinterpret_cast<EventThreadFn>(sim_.Symbol("quarn_sim_event_thread"));
  ASSERT_NE(eventThread, nullptr);
  EXPECT_EQ(eventThread(), 0u) << "no event yet, no thread";
  Install(2);
  EXPECT_EQ(sim_.Drain(), 1);
  const unsigned long first = eventThread();
  EXPECT_EQ(sim_.EmitLog("again"), 1);
  EXPECT_EQ(sim_.Drain(), 2);
  // On Windows an engine that started a thread per event would show a different id here; elsewhere
  // both values are 0.
  EXPECT_EQ(eventThread(), first) << "one engine thread";
#if defined(_WIN32)
  EXPECT_NE(first, 0u);
#else
  EXPECT_EQ(first, 0u) << "an unload joins the thread: nothing to wait for";
#endif
}

TEST_F(SimTest, ResultsAreKeptPerTicket) {
  Install(2);  // ticket 0
  const int first = sim_.EmitLog("a");
  const int second = sim_.EmitDiagnostic({1, 2, 3});
  // Results exist only once the callback has returned, so the drain must come before the queries.
  ASSERT_EQ(sim_.Drain(), 3);
  // The callback answers 100 + its delivery's index.
  EXPECT_EQ(sim_.EventResult(0), 100);
  EXPECT_EQ(sim_.EventResult(first), 101);
  // The diagnostic is the third delivery, index 2, so its answer is 100 + 2.
  EXPECT_EQ(sim_.EventResult(second), 102);
  // -1000 is the answer for a ticket with no kept result; the callback's own answers start at 100,
  // so the two cannot be confused.
  EXPECT_EQ(sim_.EventResult(3), -1000) << "no such ticket";
  EXPECT_EQ(sim_.EventResult(-1), -1000);
}

// A long run keeps the results of its latest 65,536 tickets only: the one
// before them is forgotten, and the ticket that took its place answers its
// own result.
TEST_F(SimTest, OnlyTheLatestResultsAreKept) {
  const int kKept = 65536;
  Install(2);  // ticket 0
  // With the install's ticket 0 this makes 65,537 tickets, 0 to 65,536, one more than are kept.
  // Only ticket 0 is pushed out.
  for (int i = 1; i <= kKept; ++i) sim_.EmitDiagnostic({i});
  ASSERT_EQ(sim_.Drain(), kKept + 1);
  EXPECT_EQ(sim_.EventResult(0), -1000) << "forgotten";
  EXPECT_EQ(sim_.EventResult(1), 101) << "the oldest kept";
  // Delivery index 65,536 answers 65,636, which also shows that the shared place does not still
  // hold ticket 0's 100.
  EXPECT_EQ(sim_.EventResult(kKept), 100 + kKept) << "in the first's place";
  EXPECT_EQ(sim_.EventResult(kKept + 1), -1000) << "no such ticket yet";
}

// A caller that queues faster than the callback takes the events waits once
// they hold more than 1 MiB: five records of almost a quarter of that queue
// behind a callback held at the first event, and the sixth waits until the
// callback is let go.
TEST_F(SimTest, AFullQueueHoldsUpWhoQueues) {
  // The length is 262,144 - 1,024 = 261,120 bytes. Four such texts take 1,044,480, which leaves
  // 4,096 below 1 MiB for headers and the like, so the fifth is still accepted. Five take
  // 1,305,600, which is over, so the sixth has to wait.
  const std::string kAlmostQuarter((1 << 18) - 1024, 'x');
  Gate held, fifthQueued;
  std::atomic<bool> sixthQueued(false);
  // Starts as true so that the check fails unless the opener really stored what it saw. A plain
  // bool is enough because it is read only after the join.
  bool sixthQueuedWhileHeld = true;
  // The hook must be set before Install, which queues ticket 0 at once.
  EventLog::Get().SetHook([&](int index) {
    if (index == 0) held.Wait();
  });
  Install(2);  // ticket 0: held in the callback
  // The gate needs a thread of its own to open it: this one is blocked inside the sixth EmitLog
  // until the callback moves on.
  std::thread opener([&] {
    fifthQueued.WaitForArrival();
    GiveOtherThreadsAChance();  // to queue the sixth early
    // The flag must be read before the gate opens; afterwards the sixth may be queued rightfully.
    sixthQueuedWhileHeld = sixthQueued;
    held.Open();
  });
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(sim_.EmitLog(kAlmostQuarter), i);
  fifthQueued.Arrive();
  EXPECT_EQ(sim_.EmitLog(kAlmostQuarter), 6);
  sixthQueued = true;
  opener.join();
  EXPECT_FALSE(sixthQueuedWhileHeld);
  EXPECT_EQ(sim_.Drain(), 7);
}

// Held events queue on purpose: past the 1 MiB a caller does not wait for a
// delivery that the hold keeps from coming.
TEST_F(SimTest, HeldEventsQueueBeyondTheBudget) {
  const std::string kAlmostQuarter((1 << 18) - 1024, 'x');
  // Holding before the install keeps ticket 0 back as well.
  sim_.HoldEvents(true);
  Install(2);
  // The same thread queues and releases, so a caller made to wait here would hang the test. The
  // sizes are those that block the sixth call when nothing is held.
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(sim_.EmitLog(kAlmostQuarter), i);
  sim_.HoldEvents(false);
  EXPECT_EQ(sim_.Drain(), 7);
}

TEST_F(SimTest, ResultIsUnknownUntilDelivered) {
  Gate gate;
  EventLog::Get().SetHook([&](int index) {
    if (index == 0) {
      // Arrive comes before Wait, so the test knows the callback is running while it is still
      // stuck. One gate serves both directions because arrival and opening are separate flags.
      gate.Arrive();
      gate.Wait();
    }
  });
  Install(2);
  const int queued = sim_.EmitLog("behind the first");
  gate.WaitForArrival();
  // A delivery that has begun counts as unknown until its callback returns.
  EXPECT_EQ(sim_.EventResult(0), -1000) << "being delivered";
  EXPECT_EQ(sim_.EventResult(queued), -1000) << "queued";
  gate.Open();
  EXPECT_EQ(sim_.Drain(), 2);
  EXPECT_EQ(sim_.EventResult(0), 100);
  EXPECT_EQ(sim_.EventResult(queued), 101);
}

TEST_F(SimTest, NoCallbackNoEvents) {
  const std::vector<unsigned char> record = quarnsim::MakeLogEvent("x");
  EXPECT_EQ(sim_.Inject(record), -1);
  EXPECT_EQ(sim_.EmitLog("x"), -1);
  EXPECT_EQ(sim_.EmitRuleHit(1, 2, 3, 4, 5, "id", "payload"), -1);
  EXPECT_EQ(sim_.EmitDiagnostic(std::vector<int>(11, 0)), -1);
  // This marks the module as installed without an init call, which is what hands over a callback.
  sim_.SetInstalled(2, true);
  EXPECT_EQ(sim_.EmitLog("x"), -1) << "a left-over module brings no callback";
  EXPECT_EQ(sim_.Drain(), 0);
}

TEST_F(SimTest, EmittedRecordsFollowTheWireFormat) {
  Install(2);
  quarnsim::RuleHit hit;
  hit.source_ip = 0xC0A80001;  // 192.168.0.1
  hit.dest_ip = 0x0A000002;
  hit.source_port = 51000;
  hit.dest_port = 443;
  hit.action = 3;
  hit.rule_id = "sqli-001";
  // The explicit length of 22 keeps the NUL and the 0xFF after it; without it the string would end
  // at the NUL.
  hit.payload = std::string("GET /?q=1' OR '1'='1\0\xff", 22);
  std::vector<int32_t> eleven(11), ten(10);
  // The values run from -1 to 9,999, so a negative counter is covered too.
  for (int i = 0; i < 11; ++i) eleven[i] = i * 1000 - 1;
  for (int i = 0; i < 10; ++i) ten[i] = i;
  const std::string text("gbk \xA3\xBA and a NUL \0 inside", 24);

  ASSERT_EQ(sim_.EmitLog(text), 1);
  ASSERT_EQ(
      sim_.EmitRuleHit(hit.source_ip, hit.dest_ip, hit.source_port,
                       hit.dest_port, hit.action, hit.rule_id, hit.payload),
      2);
  ASSERT_EQ(sim_.EmitDiagnostic(std::vector<int>(eleven.begin(), eleven.end())),
            3);
  // A second count, ten after eleven, shows that the record states its own number of counters.
  ASSERT_EQ(sim_.EmitDiagnostic(std::vector<int>(ten.begin(), ten.end())), 4);
  ASSERT_EQ(sim_.Drain(), 5);

  const std::vector<EventLog::Delivery> d = EventLog::Get().Deliveries();
  ASSERT_EQ(d.size(), 5u);
  // Expected records are built with the ticket as their sequence number and compared whole, byte
  // for byte. Index 0 is the install's line and is passed over.
  EXPECT_EQ(d[1].bytes, Bytes(quarnsim::MakeLogEvent(text, 1)));
  EXPECT_EQ(d[2].bytes, Bytes(quarnsim::MakeRuleHitEvent(hit, 2)));
  EXPECT_EQ(d[3].bytes, Bytes(quarnsim::MakeDiagnosticEvent(eleven, 3)));
  EXPECT_EQ(d[4].bytes, Bytes(quarnsim::MakeDiagnosticEvent(ten, 4)));
}

TEST_F(SimTest, RuleIdsAreCutAtFortyBytes) {
  Install(2);
  const std::string forty(40, 'r');
  ASSERT_EQ(sim_.EmitRuleHit(1, 2, 3, 4, 0, forty + "tail", ""), 1);
  ASSERT_EQ(sim_.Drain(), 2);
  const std::string bytes = EventLog::Get().Deliveries()[1].bytes;
  // The forty bytes fill the field completely, so a reader cannot count on a terminating NUL.
  EXPECT_EQ(bytes.substr(quarnsim::kHitRuleIdOffset, quarnsim::kHitRuleIdSize),
            forty);
  // With an empty payload the record ends where the payload would begin.
  EXPECT_EQ(bytes.size(), quarnsim::kHitPayloadOffset);
}

TEST_F(SimTest, InjectedRecordsArriveAsTheyAre) {
  Install(2);
  ASSERT_EQ(sim_.Drain(), 1);
  EventLog::Get().Clear();
  struct Case {
    const char* what;
    std::vector<unsigned char> record;
  };
  quarnsim::EventRecord other =
      quarnsim::MakeEvent(5, 9, "\x01\x02", 2, 0xABCDEF01);
  quarnsim::EventRecord truncated = quarnsim::MakeLogEvent("longer than sent");
  // The length field still says 16 while only 4 bytes of text remain.
  truncated.resize(quarnsim::kLogTextOffset + 4);
  const Case cases[] = {
      {"another type, its own sequence number", other},
      {"a log line shorter than its length says", truncated},
      {"a bare header of 24 bytes", quarnsim::MakeEvent(6, 0, nullptr, 0, 77)},
      {"eight bytes", std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}},
  };
  int ticket = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventLog::Get().Clear();
    // The callback would otherwise size its copy from the record's own fields and read past the
    // end of the short ones. It goes after Clear, which zeroes the size, and before Inject, since
    // delivery may start at once.
    EventLog::Get().SetRawSize(c.record.size());
    // Clearing the log does not touch the engine's tickets, so they go on from the install's 0.
    EXPECT_EQ(sim_.Inject(c.record), ticket++);
    sim_.Drain();
    const std::vector<EventLog::Delivery> d = EventLog::Get().Deliveries();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].bytes, std::string(c.record.begin(), c.record.end()));
  }
}

TEST_F(SimTest, BadEventArgumentsAreRefused) {
  Install(2);
  typedef int (*InjectFn)(const void*, int);
  typedef int (*EmitLogFn)(const char*, int);
  typedef int (*EmitHitFn)(unsigned, unsigned, unsigned short, unsigned short,
                           unsigned, const char*, const void*, int);
  typedef int (*EmitDiagFn)(const int*, int);
  // Raw exports are called here because a string or vector argument cannot express a null pointer
  // or a negative length.
  auto inject = reinterpret_cast<InjectFn>(sim_.Symbol("quarn_sim_inject"));
  auto log = reinterpret_cast<EmitLogFn>(sim_.Symbol("quarn_sim_emit_log"));
  auto hit =
      reinterpret_cast<EmitHitFn>(sim_.Symbol("quarn_sim_emit_rule_hit"));
  auto diag =
      reinterpret_cast<EmitDiagFn>(sim_.Symbol("quarn_sim_emit_diagnostic"));
  ASSERT_TRUE(inject && log && hit && diag);
  EXPECT_EQ(inject(nullptr, 4), -1);
  EXPECT_EQ(inject("abcd", -1), -1);
  EXPECT_EQ(log(nullptr, 3), -1);
  EXPECT_EQ(hit(1, 2, 3, 4, 5, "id", nullptr, 3), -1);
  EXPECT_EQ(hit(1, 2, 3, 4, 5, "id", "abc", -1), -1);
  EXPECT_EQ(diag(nullptr, 11), -1);
  EXPECT_EQ(diag(nullptr, -1), -1);
  EXPECT_EQ(sim_.Drain(), 1) << "only the install's line";

  // A negative length takes the text up to its NUL.
  EXPECT_EQ(log("to the NUL", -1), 1);
  sim_.Drain();
  EXPECT_EQ(EventLog::Get().LogTexts().back(), "to the NUL");
}

TEST_F(SimTest, ACallbackMayCallTheEngine) {
  // Delivery holds no lock of the engine: a callback that calls back in
  // would deadlock otherwise.
  Entries* e = &e_;
  // Written on the engine's thread and read here, hence atomic; -1 would mean that the hook did
  // not run.
  std::atomic<int> dead(-1);
  EventLog::Get().SetHook([&](int) { dead = e->is_engine_dead(); });
  Install(2);
  ASSERT_EQ(sim_.Drain(), 1);
  // The engine was not started, so it reports itself dead.
  EXPECT_EQ(dead, 1);
  EXPECT_THAT(sim_.Calls(), ElementsAre("init_defense_mod(" +
                                            std::string(driver_.path()) + ",2)",
                                        "is_engine_dead()"));
}

TEST_F(SimTest, DrainInsideTheCallbackDoesNotWaitForItself) {
  SimEngine* sim = &sim_;
  std::atomic<int> seen(-1);
  EventLog::Get().SetHook([&](int index) {
    // Drain answers the number of finished deliveries. Called from the second one it must leave
    // that one out, or it would wait for its own return.
    if (index == 1) seen = sim->Drain();
  });
  Install(2);
  sim_.EmitLog("second");
  EXPECT_EQ(sim_.Drain(), 2);
  EXPECT_EQ(seen, 1) << "the first was delivered when the second ran";
}

TEST_F(SimTest, DrainWithNothingQueuedAnswersAtOnce) {
  EXPECT_EQ(sim_.Drain(), 0);
  Install(2);
  EXPECT_EQ(sim_.Drain(), 1);
  // The answer is a running total, not the number delivered since the last call, so it stays 1.
  EXPECT_EQ(sim_.Drain(), 1);
}

TEST_F(SimTest, ResetInsideTheCallbackDropsTheRest) {
  SimEngine* sim = &sim_;
  // The first gate holds the reset back until five events are waiting to be dropped; the second
  // tells the test that the reset is done.
  Gate queued, reset;
  EventLog::Get().SetHook([&](int index) {
    // The log is not cleared by an engine reset, so the later install arrives as index 1 and does
    // not reset again.
    if (index != 0) return;
    queued.Wait();
    sim->Reset();
    reset.Arrive();
  });
  Install(2);  // ticket 0: resets the engine when delivered
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(sim_.EmitLog("dropped"), i);
  queued.Open();
  reset.WaitForArrival();
  EXPECT_EQ(sim_.Drain(), 0) << "nothing delivered since the reset";
  EXPECT_EQ(sim_.EventResult(0), -1000);
  EXPECT_FALSE(sim_.IsInstalled(2));

  // Tickets start again; the new ticket 0 gets its own result, not the
  // late one of the delivery that reset the engine.
  Install(2);
  EXPECT_EQ(sim_.Drain(), 1);
  // The log's second delivery has index 1 and answers 101. A 100 here would be the late result of
  // the old ticket 0.
  EXPECT_EQ(sim_.EventResult(0), 101);
  EXPECT_THAT(
      EventLog::Get().LogTexts(),
      ElementsAre("quarn module 2 installed", "quarn module 2 installed"));
}

TEST_F(SimTest, ResetDropsQueuedEventsAndTickets) {
  Install(2);
  sim_.EmitLog("one");
  sim_.Drain();
  sim_.Reset();
  EXPECT_EQ(sim_.EventResult(0), -1000);
  EXPECT_EQ(sim_.Drain(), 0);
  Install(4);
  // The install after the reset took ticket 0 again, so this event is ticket 1.
  EXPECT_EQ(sim_.EmitLog("after"), 1);
  EXPECT_EQ(sim_.Drain(), 2);
}

// A held engine queues its events, its own log lines too, and delivers them
// in order once let go; a reset lets go as well.
TEST_F(SimTest, HeldEventsWaitForTheRelease) {
  std::atomic<bool> released(false);
  std::atomic<int> early(0);
  EventLog::Get().SetHook([&](int) {
    if (!released) ++early;
  });
  sim_.HoldEvents(true);
  Install(2);
  sim_.EmitLog("held");
  ASSERT_EQ(e_.start_defense_engine(), 0);
  EXPECT_EQ(sim_.EventResult(0), -1000);
  // Set before the hold ends, because deliveries can begin at once and would be miscounted as
  // early.
  released = true;
  sim_.HoldEvents(false);
  EXPECT_EQ(sim_.Drain(), 3);
  EXPECT_EQ(early, 0) << "delivered while held";
  EXPECT_THAT(
      EventLog::Get().LogTexts(),
      ElementsAre("quarn module 2 installed", "held", "quarn engine started"));

  // Nothing but the reset ends this hold, so the install's line can be delivered only if the reset
  // released it.
  sim_.HoldEvents(true);
  sim_.Reset();
  Install(2);
  EXPECT_EQ(sim_.Drain(), 1) << "the reset let go of the hold";
}

TEST_F(SimTest, EventsFromSeveralThreadsAreAllDelivered) {
  Install(2);
  const int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::vector<std::vector<int>> tickets(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it. Each thread appends to
    // its own list, so the lists need no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) tickets[t].push_back(sim_.EmitLog("x"));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(sim_.Drain(), 1 + kThreads * kEach);
  std::vector<bool> seen(1 + kThreads * kEach, false);
  // Ticket 0 belongs to the install.
  seen[0] = true;
  for (const std::vector<int>& list : tickets) {
    for (int ticket : list) {
      // The bounds are checked before indexing, which also catches a refused call's -1. The 200
      // tickets must be distinct and lie within 1 to 200, so there can be no gaps either.
      ASSERT_GT(ticket, 0);
      ASSERT_LT(ticket, static_cast<int>(seen.size()));
      EXPECT_FALSE(seen[ticket]) << "ticket " << ticket << " twice";
      seen[ticket] = true;
    }
  }
}

}  // namespace
}  // namespace kqtest
