// No exception leaves a member the host calls: each one that fails inside
// the module (made to throw at a point inside its work) answers its failure
// result, logs the failure once per kind, lets its locks go and leaves the
// module working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/Boundary.h"
#include "kivorQuarn/QuarnApiWrapper.h"
#include "kivorQuarn/WafRule.h"
#include "tests/manager/ManagerTestUtil.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the hook throws, and where.
struct Kind {
  // Ends the generated test's name, so it may hold only letters, digits and underscores.
  const char* name;
  void (*raise)();
  // The failure's wording in the log, after " failed: "; it also takes the place of KIND in the
  // expected answers.
  const char* logged;
};
// Two standard exceptions with a wording of their own, one that only counts as some error, and an
// int, which no handler for std::exception catches. The texts passed to the exceptions must not
// turn up in the log: the record carries the fixed wording.
const Kind kKinds[] = {
    {"NoMemory", [] { throw std::bad_alloc(); }, "out of memory"},
    {"LengthError", [] { throw std::length_error("basic_string::_M_create"); },
     "a length error"},
    {"Error", [] { throw std::runtime_error("x"); }, "an error"},
    {"Unknown", [] { throw 7; }, "an unknown exception"},
};

// Globals, because the hook is a plain function pointer and gets nothing but the point's name.
// While g_point is null the hook lets everything pass; once it is set, g_kind must be set too.
const char* g_point = nullptr;
const Kind* g_kind = nullptr;

// Throws on every pass of the chosen point, not only the first. The whole name has to match: with
// "CWafRule::PullWafRule switch" chosen, the point "CWafRule::PullWafRule" stays quiet, so two
// points inside one member can fail separately.
void ThrowAtPoint(const char* point) {
  if (g_point != nullptr && std::strcmp(point, g_point) == 0) g_kind->raise();
}

// Runs `work` on a thread of its own: a lock that the failed call kept
// would hold it up (the manager's mutex is re-entrant, so this thread would
// not notice). A thread held up for long ends the process.
void OnAnotherThread(const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread other([&] {
    work();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is checked before the first wait, so a thread that finished early is not
    // missed, and a spurious wake-up does not count as the end.
    if (!changed.wait_for(lock, std::chrono::seconds(30),
                          [&] { return done; })) {
      std::fprintf(stderr, "the call after the failure is held up\n");
      std::fflush(stderr);
      // Neither a join nor a normal exit would do here: the join would block on the held-up
      // thread, and destroying a thread object that is still joinable calls std::terminate. _Exit
      // runs no destructors, which is why the message is flushed first.
      std::_Exit(3);
    }
  }
  // The thread may still be inside notify_all or letting the mutex go when the wait returns; the
  // join keeps the locals it refers to alive until it is through.
  other.join();
}

// Declared ahead because the two need each other: the functions in Entry take the fixture, and the
// fixture takes Entry as its parameter.
class HostBoundaryTest;

// One member the host calls.
struct Entry {
  // The member, as its log record names it, and for a second point inside
  // it a word after a blank.
  const char* point;
  // Brings the module into the state the call needs.
  void (*arrange)(HostBoundaryTest& t);
  // The call; its answer as text.
  std::string (*call)(HostBoundaryTest& t);
  // The answer on a failure inside the module; KIND stands for the kind.
  const char* failed;
  // What the failure left, and that a normal call then works (on another
  // thread).
  void (*afterwards)(HostBoundaryTest& t);
};

// The using declarations put the helpers in the public part, since the tables' lambdas are no
// members of the fixture and reach it only through the reference they are given.
class HostBoundaryTest
    : public ManagerTest,
      public ::testing::WithParamInterface<std::tuple<Entry, Kind>> {
 public:
  using ManagerTest::Calls;
  using ManagerTest::ChangeTexts;
  using ManagerTest::Messages;
  using ManagerTest::Mgr;
  using ManagerTest::Parse;
  using ManagerTest::Reports;
  using ManagerTest::sim_;
  using ManagerTest::Started;
  using ManagerTest::Types;

  // Runs before ManagerTest's own destructor, so that clean-up there meets no thrown failure even
  // when an assertion ended the test with the hook still in place.
  ~HostBoundaryTest() override {
    SetBoundaryHookForTesting(nullptr);
    g_point = nullptr;
  }

  // Rule and Binding ask the singleton anew each time instead of keeping a pointer: the
  // RemoveInstance case destroys the binding half-way, and Binding() then answers null.
  static CWafRule* Rule() { return CSingleton<CWafRule>::GetInstance(); }
  static CQuarnApiWrapper* Binding() {
    return CSingleton<CQuarnApiWrapper>::GetInstance();
  }
  // A failed ASSERT leaves only this function; the test body looks at HasFatalFailure after the
  // arrangement and stops there.
  void Loaded() {
    Mgr();
    ASSERT_TRUE(Binding()->LoadQuarn());
  }
};

// For the GetInstance case, whose own call has to be the one that makes the manager.
void Nothing(HostBoundaryTest&) {}
void MakeManager(HostBoundaryTest& t) { t.Mgr(); }
void Start(HostBoundaryTest& t) { t.Started(); }

std::string Text(bool b) { return b ? "true" : "false"; }

const char kRule[] = "totcnt=1\n\nid:r;action:1;contains:x\n\n";
// Without the terminating null: 10 characters for the count line and its blank line, 24 for the
// rule, 2 for the line ends after it, 36 in all. This is the last number in load_rule(4,1,36).
const int kRuleLen = sizeof(kRule) - 1;
const char kConfig[] =
    R"({"quarn":{"enable_quarn":"0","waf":{"waf_packet_count":"7"}}})";
// Both rules are 24 characters long, as the one in kRule is, so each list also loads as 36 bytes
// once it has its count line and line ends. The custom list shows up as load_rule(4,1,36), the
// default one as load_rule(4,0,36), and the single port as protect_ports(2,1).
const char kPush[] =
    R"({"custom_rule":[{"rule":"id:c;action:1;contains:x"}],)"
    R"("default_rule":[{"rule":"id:d;action:2;contains:y"}],"port":"80"})";

// Each call turns its answer into text, so that one comparison serves members returning bool, int,
// a pointer or nothing. For a void member the empty string proves just that no exception came out;
// what the failure did to the module is left to the last function.
const Entry kManagerEntries[] = {
    {"CQuarnMgr::GetInstance", &Nothing,
     [](HostBoundaryTest&) {
       return std::string(CQuarnMgr::GetInstance() == nullptr ? "null"
                                                              : "manager");
     },
     "null",
     [](HostBoundaryTest& t) {
       // The ASSERT inside returns from the lambda only; it keeps the next line from using a null
       // manager.
       OnAnotherThread([&] {
         ASSERT_NE(CQuarnMgr::GetInstance(), nullptr);
         EXPECT_EQ(CQuarnMgr::GetInstance()->StartQuarn(), 1);
       });
       EXPECT_TRUE(t.sim_.IsStarted());
     }},
    {"CQuarnMgr::StartTimers", &MakeManager,
     [](HostBoundaryTest& t) {
       t.Mgr()->StartTimers();
       return std::string();
     },
     "",
     [](HostBoundaryTest& t) {
       // The timers started before the failure run; the others start later.
       EXPECT_NE(CQuarnMgrTestPeer::RuleTimer(), 0);
       // The point lies between the first timer and the second: the rule timer has its id, and 0
       // means not started. The second StartTimers has to fill in the others although one timer
       // runs already.
       EXPECT_EQ(CQuarnMgrTestPeer::StatusTimer(), 0);
       OnAnotherThread([&] { t.Mgr()->StartTimers(); });
       EXPECT_NE(CQuarnMgrTestPeer::StatusTimer(), 0);
       EXPECT_NE(CQuarnMgrTestPeer::FlushTimer(), 0);
     }},
    {"CQuarnMgr::OnPushConfig", &MakeManager,
     [](HostBoundaryTest& t) {
       const rapidjson::Document& doc = t.Parse(kConfig);
       t.Mgr()->OnPushConfig(doc, doc);
       return std::string();
     },
     "",
     [](HostBoundaryTest& t) {
       // The engine switch was stored before the failure, the batch not.
       CQuarnConfig* settings = CSingleton<CQuarnConfig>::GetInstance();
       EXPECT_FALSE(settings->IsEnableQuarn());
       // 4 is the count in force before the push. A 7 here would mean that the point had moved
       // behind the storing of the batch size.
       EXPECT_EQ(settings->GetWafPacketCount(), 4);
       OnAnotherThread([&] {
         const rapidjson::Document& doc = t.Parse(kConfig);
         t.Mgr()->OnPushConfig(doc, doc);
       });
       EXPECT_EQ(settings->GetWafPacketCount(), 7);
     }},
    // After the engine started: the start has done what 1 says.
    {"CQuarnMgr::StartQuarn", &MakeManager,
     [](HostBoundaryTest& t) { return std::to_string(t.Mgr()->StartQuarn()); },
     "1",
     [](HostBoundaryTest& t) {
       // The engine had started: the manager knows, and stops it. The status
       // failed; the WAF module's step after it ran all the same.
       EXPECT_TRUE(t.sim_.IsStarted());
       EXPECT_TRUE(CQuarnMgrTestPeer::Started());
       EXPECT_TRUE(t.sim_.IsEnabled(4));
       EXPECT_THAT(t.Types(), ElementsAre("T_MSG_PULL_WAF_RULE"));
       OnAnotherThread([&] {
         EXPECT_EQ(t.Mgr()->StartQuarn(), 1);
         EXPECT_TRUE(t.Mgr()->StopQuarn());
       });
       EXPECT_FALSE(t.sim_.IsStarted());
     }},
    {"CQuarnMgr::StopQuarn", &Start,
     [](HostBoundaryTest& t) { return Text(t.Mgr()->StopQuarn()); }, "false",
     [](HostBoundaryTest& t) {
       // The engine had stopped: the manager knows, and starts it again.
       EXPECT_FALSE(t.sim_.IsStarted());
       EXPECT_FALSE(CQuarnMgrTestPeer::Started());
       OnAnotherThread([&] { EXPECT_EQ(t.Mgr()->StartQuarn(), 1); });
       EXPECT_TRUE(t.sim_.IsStarted());
     }},
    {"CQuarnMgr::InstallQuarnModule", &MakeManager,
     [](HostBoundaryTest& t) { return Text(t.Mgr()->InstallQuarnModule(4)); },
     "false",
     [](HostBoundaryTest& t) {
       // The point comes before the engine's install, so the failure leaves nothing half installed
       // and the same call can simply be repeated.
       EXPECT_FALSE(t.sim_.IsInstalled(4));
       OnAnotherThread([&] { EXPECT_TRUE(t.Mgr()->InstallQuarnModule(4)); });
       EXPECT_TRUE(t.sim_.IsInstalled(4));
     }},
    {"CQuarnMgr::UninstallQuarn", &Start,
     [](HostBoundaryTest& t) { return Text(t.Mgr()->UninstallQuarn(4)); },
     "false",
     [](HostBoundaryTest& t) {
       // The opposite of the install case: the module is still there after the failed call, and it
       // takes the second one to remove it.
       EXPECT_TRUE(t.sim_.IsInstalled(4));
       OnAnotherThread([&] { EXPECT_TRUE(t.Mgr()->UninstallQuarn(4)); });
       EXPECT_FALSE(t.sim_.IsInstalled(4));
     }},
    {"CQuarnMgr::UnInstallAllModules", &Start,
     [](HostBoundaryTest& t) {
       t.Mgr()->UnInstallAllModules();
       return std::string();
     },
     "",
     [](HostBoundaryTest& t) {
       // Half-way: the WAF module went, the master module stayed.
       EXPECT_FALSE(t.sim_.IsInstalled(4));
       EXPECT_TRUE(t.sim_.IsInstalled(2));
       // The second run meets a WAF module that is already gone and must still go on to the master
       // module.
       OnAnotherThread([&] { t.Mgr()->UnInstallAllModules(); });
       EXPECT_FALSE(t.sim_.IsInstalled(2));
     }},
    {"CQuarnMgr::OnClearRule", &Start,
     [](HostBoundaryTest& t) {
       // The text handed in must be replaced, not added to. With the kind NoMemory the whole
       // answer is "false CQuarnMgr::OnClearRule failed: out of memory"; a remaining "left over"
       // would break the comparison.
       std::string result = "left over";
       return Text(t.Mgr()->OnClearRule(4, 1, result)) + " " + result;
     },
     "false CQuarnMgr::OnClearRule failed: KIND",
     [](HostBoundaryTest& t) {
       EXPECT_THAT(t.ChangeTexts(), IsEmpty());
       OnAnotherThread([&] {
         std::string result;
         EXPECT_TRUE(t.Mgr()->OnClearRule(4, 1, result));
         EXPECT_EQ(result, "success");
       });
       // One engine change in all, that of the repeated call: the failed one never got as far as
       // the engine.
       EXPECT_THAT(t.ChangeTexts(), ElementsAre("free_rule(4,1)"));
     }},
    {"CQuarnMgr::OnUpdateRule", &Start,
     [](HostBoundaryTest& t) {
       std::string result = "left over";
       return Text(t.Mgr()->OnUpdateRule(4, 1, kRule, kRuleLen, result)) + " " +
              result;
     },
     "false CQuarnMgr::OnUpdateRule failed: KIND",
     [](HostBoundaryTest& t) {
       EXPECT_THAT(t.ChangeTexts(), IsEmpty());
       OnAnotherThread([&] {
         std::string result;
         EXPECT_TRUE(t.Mgr()->OnUpdateRule(4, 1, kRule, kRuleLen, result));
         EXPECT_EQ(result, "success");
       });
       // The list is checked as a whole, so a rule loaded by the failed call as well would show as
       // a second element.
       EXPECT_THAT(t.ChangeTexts(), ElementsAre("load_rule(4,1,36)"));
     }},
    {"CQuarnMgr::OnUpdateWafProtectPort", &Start,
     [](HostBoundaryTest& t) {
       std::string result = "left over";
       return Text(t.Mgr()->OnUpdateWafProtectPort({80, 443}, result)) + " " +
              result;
     },
     "false CQuarnMgr::OnUpdateWafProtectPort failed: KIND",
     [](HostBoundaryTest& t) {
       EXPECT_THAT(t.ChangeTexts(), IsEmpty());
       EXPECT_THAT(t.Reports(), IsEmpty()) << "no error code";
       OnAnotherThread([&] {
         std::string result;
         EXPECT_TRUE(t.Mgr()->OnUpdateWafProtectPort({80, 443}, result));
       });
       // The second number follows the count of ports: two here, while the one port of kPush gives
       // protect_ports(2,1).
       EXPECT_THAT(t.ChangeTexts(), ElementsAre("protect_ports(2,2)"));
     }},
    {"CQuarnMgr::OnConfig", &MakeManager,
     [](HostBoundaryTest& t) {
       // 7 is neither the failure's 0 nor the success's 1, so a result that the call never wrote
       // cannot pass for either.
       int result = 7;
       t.Mgr()->OnConfig(true, result);
       return std::to_string(result);
     },
     "0",
     [](HostBoundaryTest& t) {
       EXPECT_TRUE(t.sim_.IsStarted()) << "the start before the failure stays";
       // The engine is already running by now, so this also covers switching on over an earlier,
       // half-finished switch.
       OnAnotherThread([&] {
         int result = 7;
         t.Mgr()->OnConfig(true, result);
         EXPECT_EQ(result, 1);
       });
       EXPECT_TRUE(t.sim_.IsEnabled(4));
     }},
    {"CQuarnMgr::IsQuarnRunning", &Start,
     [](HostBoundaryTest& t) { return Text(t.Mgr()->IsQuarnRunning()); },
     "false",
     [](HostBoundaryTest& t) {
       // The false above told of the failed query, not of the engine: nothing is started in
       // between, and the same question now gets true.
       OnAnotherThread([&] { EXPECT_TRUE(t.Mgr()->IsQuarnRunning()); });
     }},
    {"CQuarnMgr::IsWafRunning", &Start,
     [](HostBoundaryTest& t) { return Text(t.Mgr()->IsWafRunning()); }, "false",
     [](HostBoundaryTest& t) {
       OnAnotherThread([&] { EXPECT_TRUE(t.Mgr()->IsWafRunning()); });
     }},
};

const Entry kWafRuleEntries[] = {
    {"CWafRule::PullWafRule", &MakeManager,
     [](HostBoundaryTest& t) { return Text(t.Rule()->PullWafRule()); }, "false",
     [](HostBoundaryTest& t) {
       EXPECT_THAT(t.Messages(), IsEmpty());
       OnAnotherThread([&] { EXPECT_TRUE(t.Rule()->PullWafRule()); });
       ASSERT_EQ(t.Messages().size(), 1u);
       EXPECT_EQ(t.Messages()[0].type, "T_MSG_PULL_WAF_RULE");
     }},
    // The pull of a WAF switch: the configuration (or start) that asked for
    // it answers as it would without one.
    {"CWafRule::PullWafRule switch", &Start,
     [](HostBoundaryTest& t) {
       int result = 7;
       t.Mgr()->OnConfig(true, result);
       return std::to_string(result);
     },
     "1",
     [](HostBoundaryTest& t) {
       EXPECT_TRUE(t.sim_.IsEnabled(4)) << "the switch stands";
       EXPECT_THAT(t.Messages(), IsEmpty());
       OnAnotherThread([&] {
         int result = 7;
         t.Mgr()->OnConfig(true, result);
         EXPECT_EQ(result, 1);
       });
       // Exactly one pull, the second call's: the one lost to the failure is not made up for
       // later.
       EXPECT_THAT(t.Types(), ElementsAre("T_MSG_PULL_WAF_RULE"));
     }},
    {"CWafRule::OnPushWafRule", &Start,
     [](HostBoundaryTest& t) {
       const rapidjson::Document& doc = t.Parse(kPush);
       t.Rule()->OnPushWafRule(doc, doc);
       std::string answer;
       // Messages are listed before error reports whatever order they came in, each message as its
       // type, a blank, its body and "; ". An unexpected extra message or report therefore changes
       // the text and fails the comparison.
       for (const NetMessage& m : t.Messages())
         answer += m.type + " " + m.body + "; ";
       for (const ErrorReport& r : t.Reports()) answer += r.text;
       return answer;
     },
     // Answered as a failing step is: the reply, then the error code.
     "T_MSG_PUSH_WAF_RULE_RSP "
     "{\"status\":0,\"err_msg\":\"waf rule push failed: KIND\"}; "
     "Handle waf rule error,waf rule push failed: KIND",
     [](HostBoundaryTest& t) {
       // The custom rules were loaded before the failure; nothing after.
       EXPECT_THAT(t.ChangeTexts(), ElementsAre("load_rule(4,1,36)"));
       OnAnotherThread([&] {
         const rapidjson::Document& doc = t.Parse(kPush);
         t.Rule()->OnPushWafRule(doc, doc);
       });
       // The reply to the failed push is the first message and that to the repeated one the
       // second; the ASSERT makes sure that index 1 exists.
       ASSERT_EQ(t.Messages().size(), 2u);
       EXPECT_EQ(t.Messages()[1].body,
                 "{\"status\":1,\"err_msg\":\"success\"}");
     }},
    // The answer fails: nothing is sent or reported, and the push is over.
    {"CWafRule::OnPushWafRule answer", &Start,
     [](HostBoundaryTest& t) {
       const rapidjson::Document& doc = t.Parse(kPush);
       t.Rule()->OnPushWafRule(doc, doc);
       // Messages and reports are added up, so 0 rules out both at once.
       return std::to_string(t.Messages().size() + t.Reports().size());
     },
     "0",
     [](HostBoundaryTest& t) {
       // All three steps of the push were carried out; only telling of them failed.
       EXPECT_THAT(t.ChangeTexts(),
                   ElementsAre("load_rule(4,1,36)", "load_rule(4,0,36)",
                               "protect_ports(2,1)"));
       OnAnotherThread([&] {
         const rapidjson::Document& doc = t.Parse(kPush);
         t.Rule()->OnPushWafRule(doc, doc);
       });
       // One message, not two: the first push stays unanswered, and the second is answered as if
       // nothing had happened before it.
       ASSERT_EQ(t.Messages().size(), 1u);
       EXPECT_EQ(t.Messages()[0].body,
                 "{\"status\":1,\"err_msg\":\"success\"}");
     }},
};

const Entry kBindingEntries[] = {
    {"CQuarnApiWrapper::RemoveInstance",
     [](HostBoundaryTest& t) { t.Loaded(); },
     [](HostBoundaryTest& t) {
       // The exception is thrown while the instance is being removed, yet the singleton must not
       // keep it: a null pointer afterwards is the success sought here.
       CSingleton<CQuarnApiWrapper>::RemoveInstance();
       return std::string(t.Binding() == nullptr ? "removed" : "kept");
     },
     "removed",
     [](HostBoundaryTest& t) {
       // The manager makes a new binding when it needs one.
       OnAnotherThread([&] { EXPECT_EQ(t.Mgr()->StartQuarn(), 1); });
       ASSERT_NE(t.Binding(), nullptr);
       EXPECT_TRUE(t.Binding()->IsLoaded());
     }},
    {"CQuarnApiWrapper::LoadQuarn", &MakeManager,
     [](HostBoundaryTest& t) { return Text(t.Binding()->LoadQuarn()); },
     "false",
     [](HostBoundaryTest& t) {
       EXPECT_FALSE(t.Binding()->IsLoaded());
       OnAnotherThread([&] { EXPECT_TRUE(t.Binding()->LoadQuarn()); });
       EXPECT_TRUE(t.Binding()->IsLoaded());
     }},
    {"CQuarnApiWrapper::Release", [](HostBoundaryTest& t) { t.Loaded(); },
     [](HostBoundaryTest& t) {
       t.Binding()->Release();
       // Release returns nothing, so the state it leaves stands for its answer: the binding counts
       // as unloaded even though the release failed.
       return Text(t.Binding()->IsLoaded());
     },
     "false",
     [](HostBoundaryTest& t) {
       OnAnotherThread([&] {
         // Releasing a binding that is no longer loaded has to be harmless, and a load after it
         // has to work.
         t.Binding()->Release();
         EXPECT_TRUE(t.Binding()->LoadQuarn());
         // The entries answer again.
         EXPECT_NE(t.Binding()->is_engine_dead(), CQuarnApiWrapper::kNotLoaded);
       });
     }},
};

// An engine method: on a failure inside the module it answers kCallFailed
// without reaching the engine; afterwards it hands over the engine's answer
// (one the simulated engine is made to give) again.
struct EngineMethod {
  const char* point;
  // Not always the method's own name: is_mod_alive, enabled_defense_engine and
  // disabled_defense_engine all go through handle_module_status, and the forced answer has to be
  // set on that.
  const char* entry;  // the engine's entry it calls
  int (*call)(CQuarnApiWrapper* binding);
};

// The arguments for the calls below have static storage because a lambda that captures nothing, as
// a function pointer needs, can still use them.
char g_moduleName[] = "quarnwaf";
char g_driverPath[] = "quarn.sys";
rule_base g_rule = {1, kRule, kRuleLen};
unsigned char g_ports[8] = {2, 0, 0, 0, 0, 0, 0, 0};

// The arguments matter little, since the first calls fail before the engine and the last one gets
// a forced answer. A method added to the binding needs a line here to be covered.
const EngineMethod kEngineMethods[] = {
    {"CQuarnApiWrapper::kmod_is_install", "kmod_is_install",
     [](CQuarnApiWrapper* b) { return b->kmod_is_install(g_moduleName); }},
    {"CQuarnApiWrapper::init_defense_mod", "init_defense_mod",
     [](CQuarnApiWrapper* b) {
       return b->init_defense_mod(g_driverPath, 4, nullptr);
     }},
    {"CQuarnApiWrapper::uninit_defense_mod", "uninit_defense_mod",
     [](CQuarnApiWrapper* b) { return b->uninit_defense_mod(4); }},
    {"CQuarnApiWrapper::is_mod_alive", "handle_module_status",
     [](CQuarnApiWrapper* b) { return b->is_mod_alive(4); }},
    {"CQuarnApiWrapper::handle_module_status", "handle_module_status",
     [](CQuarnApiWrapper* b) { return b->handle_module_status(4, 0); }},
    {"CQuarnApiWrapper::enabled_defense_engine", "handle_module_status",
     [](CQuarnApiWrapper* b) { return b->enabled_defense_engine(4); }},
    {"CQuarnApiWrapper::disabled_defense_engine", "handle_module_status",
     [](CQuarnApiWrapper* b) { return b->disabled_defense_engine(4); }},
    {"CQuarnApiWrapper::set_quarn_timeout", "set_quarn_timeout",
     [](CQuarnApiWrapper* b) { return b->set_quarn_timeout(30); }},
    {"CQuarnApiWrapper::get_quarn_timeout", "get_quarn_timeout",
     [](CQuarnApiWrapper* b) { return b->get_quarn_timeout(); }},
    {"CQuarnApiWrapper::get_guestmod_list", "get_guestmod_list",
     [](CQuarnApiWrapper* b) { return b->get_guestmod_list(); }},
    {"CQuarnApiWrapper::start_defense_engine", "start_defense_engine",
     [](CQuarnApiWrapper* b) { return b->start_defense_engine(); }},
    {"CQuarnApiWrapper::stop_defense_engine", "stop_defense_engine",
     [](CQuarnApiWrapper* b) { return b->stop_defense_engine(); }},
    {"CQuarnApiWrapper::load_rule", "load_rule",
     [](CQuarnApiWrapper* b) { return b->load_rule(4, &g_rule); }},
    {"CQuarnApiWrapper::free_rule", "free_rule",
     [](CQuarnApiWrapper* b) { return b->free_rule(4, 1); }},
    {"CQuarnApiWrapper::protect_ports", "protect_ports",
     [](CQuarnApiWrapper* b) {
       return b->protect_ports(reinterpret_cast<ecv*>(g_ports));
     }},
    {"CQuarnApiWrapper::tick_off_engine", "tick_off_engine",
     [](CQuarnApiWrapper* b) { return b->tick_off_engine(); }},
    {"CQuarnApiWrapper::is_engine_dead", "is_engine_dead",
     [](CQuarnApiWrapper* b) { return b->is_engine_dead(); }},
};

// Joins the three tables, whose arrays differ in length, into the one container that ValuesIn
// takes.
std::vector<Entry> AllEntries() {
  std::vector<Entry> entries(std::begin(kManagerEntries),
                             std::end(kManagerEntries));
  entries.insert(entries.end(), std::begin(kWafRuleEntries),
                 std::end(kWafRuleEntries));
  entries.insert(entries.end(), std::begin(kBindingEntries),
                 std::end(kBindingEntries));
  return entries;
}

std::string WithKind(std::string text, const char* kind) {
  const std::string token = "KIND";
  // The search goes on behind the text just put in, so a replacement that held the token itself
  // could not loop for ever. An answer without the token, such as "false", comes back unchanged.
  for (size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + std::strlen(kind))) {
    text.replace(at, token.size(), kind);
  }
  return text;
}

// The failure's record: the member's name and the kind.
std::string Record(const char* point, const Kind& kind) {
  const std::string name(point);
  // Cuts off the word that tells a second point apart: "CWafRule::OnPushWafRule answer" gives
  // "CWafRule::OnPushWafRule failed: out of memory". Without a blank, find answers npos and substr
  // keeps the whole name.
  return name.substr(0, name.find(' ')) + " failed: " + kind.logged;
}

// The failure's one record, however often the member failed.
void ExpectLoggedOnce(const LogCapture& log, const char* point,
                      const Kind& kind) {
  const std::string record = Record(point, kind);
  // One element means one record, and 3 is the level it has to have.
  EXPECT_THAT(log.Levels(record), ElementsAre(3)) << record;
  for (const LogRecord& r : log.Records()) {
    // Picks out the records of failed members by their form. A text such as "waf rule push failed:
    // out of memory" has no "::" and is passed over. Any other member's record means that the
    // exception was caught in the wrong place or that a second failure followed.
    if (r.text.find("::") != std::string::npos &&
        r.text.find(" failed: ") != std::string::npos) {
      EXPECT_EQ(r.text, record) << "no other member failed";
    }
  }
}

// Fails the member, checks its answer and log, lets the module prove itself with the hook away,
// then fails the member once more. The order matters: the log is checked before the normal calls
// add to it, and the last run relies on the first having logged this kind already.
TEST_P(HostBoundaryTest, AFailureInsideIsAnsweredLoggedOnceAndLeavesItWorking) {
  const Entry& entry = std::get<0>(GetParam());
  const Kind& kind = std::get<1>(GetParam());
  entry.arrange(*this);
  if (HasFatalFailure()) return;
  Mark();
  // Point and kind are set before the hook goes in, since the hook uses g_kind as soon as a point
  // matches.
  g_point = entry.point;
  g_kind = &kind;
  SetBoundaryHookForTesting(&ThrowAtPoint);
  EXPECT_EQ(entry.call(*this), WithKind(entry.failed, kind.logged));
  // Removed at once, so that the checks and the repeated calls run undisturbed. g_point and g_kind
  // stay set, and putting the hook back is enough for the second failure.
  SetBoundaryHookForTesting(nullptr);
  ExpectLoggedOnce(log_, entry.point, kind);
  entry.afterwards(*this);

  // Failing again logs nothing more.
  log_.Clear();
  SetBoundaryHookForTesting(&ThrowAtPoint);
  // The answer is not compared, because the normal calls have moved the module on: in the
  // GetInstance case, for one, the manager exists by now.
  entry.call(*this);
  SetBoundaryHookForTesting(nullptr);
  EXPECT_EQ(log_.Count(Record(entry.point, kind)), 0);
}

class EngineMethodBoundaryTest
    : public ManagerTest,
      public ::testing::WithParamInterface<std::tuple<EngineMethod, Kind>> {
 protected:
  // Leaves g_point as it is: without the hook nobody reads it, and both tests set it anew before
  // they put the hook in.
  ~EngineMethodBoundaryTest() override { SetBoundaryHookForTesting(nullptr); }
};

// The binding's methods share one pattern, so they need no arrangement or answer text of their
// own: fail twice, reach the engine never, log once, then pass an answer through.
TEST_P(EngineMethodBoundaryTest, AFailureInsideAnswersCallFailed) {
  const EngineMethod& method = std::get<0>(GetParam());
  const Kind& kind = std::get<1>(GetParam());
  Started();
  CQuarnApiWrapper* binding = CSingleton<CQuarnApiWrapper>::GetInstance();
  g_point = method.point;
  g_kind = &kind;
  SetBoundaryHookForTesting(&ThrowAtPoint);
  EXPECT_EQ(method.call(binding), CQuarnApiWrapper::kCallFailed);
  // The second failure must give the same answer, and the check for a single record below shows
  // that it was not logged again.
  EXPECT_EQ(method.call(binding), CQuarnApiWrapper::kCallFailed);
  SetBoundaryHookForTesting(nullptr);
  EXPECT_THAT(Calls(), IsEmpty()) << "the engine was not reached";
  ExpectLoggedOnce(log_, method.point, kind);

  // The entry is named here, not the method: for is_mod_alive the 42 is set on
  // handle_module_status. Coming back unchanged, it shows that the method hands on the engine's
  // answer and not a value of its own.
  sim_.Force(method.entry, 42);
  OnAnotherThread([&] { EXPECT_EQ(method.call(binding), 42); });
  EXPECT_EQ(Calls().size(), 1u);
}

// GoogleTest finds these overloads through the namespace of the types, so they have to stay beside
// them. Without them a failing case would be printed as the raw bytes of its struct.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }
void PrintTo(const Entry& entry, std::ostream* os) { *os << entry.point; }
void PrintTo(const EngineMethod& method, std::ostream* os) {
  *os << method.point;
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, and no name twice,
// so each point may stand in its table once. "CWafRule::PullWafRule switch" with NoMemory becomes
// "CWafRule__PullWafRule_switch_NoMemory".
std::string Name(const char* point, const Kind& kind) {
  std::string name(point);
  for (char& c : name) {
    if (c == ':' || c == ' ') c = '_';
  }
  return name + "_" + kind.name;
}

// Every member with every kind: 21 entries times 4 kinds make 84 tests.
INSTANTIATE_TEST_SUITE_P(
    Members, HostBoundaryTest,
    ::testing::Combine(::testing::ValuesIn(AllEntries()),
                       ::testing::ValuesIn(kKinds)),
    [](const ::testing::TestParamInfo<std::tuple<Entry, Kind>>& info) {
      return Name(std::get<0>(info.param).point, std::get<1>(info.param));
    });

// 17 methods times 4 kinds make 68 tests, named by the same rule as those above.
INSTANTIATE_TEST_SUITE_P(
    Methods, EngineMethodBoundaryTest,
    ::testing::Combine(::testing::ValuesIn(kEngineMethods),
                       ::testing::ValuesIn(kKinds)),
    [](const ::testing::TestParamInfo<std::tuple<EngineMethod, Kind>>& info) {
      return Name(std::get<0>(info.param).point, std::get<1>(info.param));
    });

}  // namespace
}  // namespace kqtest
