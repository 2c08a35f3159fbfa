// The engine binding against the simulated engine in <app dir>/quarn.
#include "kivorQuarn/QuarnApiWrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/BindingTestUtil.h"
#include "tests/support/SimEngine.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the engine binding against a simulated engine library and compares what a method returns
// with what the engine recorded. In the main fixture the simulator keeps the calls and can be told
// an entry's answer, while the log capture holds the binding's log lines. The fixture base removes
// the singleton before and after a test, so a binding starts out unloaded, and most tests then go
// through Loaded(), which loads it and wipes the traces of doing so. A second fixture leaves the
// simulator out to watch the library leave the process, and the last test covers the singleton
// itself.
int TestCallback(void*) { return 0; }

// Members are destroyed before base classes, so the simulator and the log capture are gone by the
// time BindingFixtureBase removes the binding.
class QuarnApiWrapperTest : public ::testing::Test, public BindingFixtureBase {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an engine
    // that did not load.
    ASSERT_TRUE(sim_.ok());
    sim_.Reset();
  }

  // Loads the binding and forgets the load's own traces.
  CQuarnApiWrapper* Loaded() {
    CQuarnApiWrapper* binding = Binding();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(binding->LoadQuarn());
    sim_.Reset();
    log_.Clear();
    return binding;
  }

  LogCapture log_;
  SimEngine sim_;
};

TEST_F(QuarnApiWrapperTest, LoadsOnDemandOnly) {
  CQuarnApiWrapper* binding = Binding();
  EXPECT_FALSE(binding->IsLoaded());
  EXPECT_TRUE(binding->LoadQuarn());
  EXPECT_TRUE(binding->IsLoaded());
  EXPECT_THAT(sim_.Calls(), IsEmpty()) << "loading makes no engine call";
}

TEST_F(QuarnApiWrapperTest, SecondLoadTouchesNothing) {
  CQuarnApiWrapper* binding = Loaded();
  // Loaded() has just emptied the log, so a single record written by this second load would fail
  // the check below.
  EXPECT_TRUE(binding->LoadQuarn());
  EXPECT_TRUE(binding->IsLoaded());
  EXPECT_THAT(log_.Records(), IsEmpty());
}

// Each method calls its entry with its own arguments and hands the entry's
// result back unchanged.
struct PassThroughCase {
  const char* entry;          // the entry that answers
  const char* expected_call;  // what the engine saw
  // The binding comes in as a parameter, which lets the table be built before Loaded() has
  // produced one.
  std::function<int(CQuarnApiWrapper*)> call;
};

TEST_F(QuarnApiWrapperTest, MethodsPassArgumentsAndResultsThrough) {
  // Static, so that the lambdas below can use both arrays without capturing them.
  static char quarn_name[] = "quarn";
  static char driver[] = "/no/such/quarn.sys";
  // Three methods have no entry of their own and go through handle_module_status with a fixed
  // second argument: is_mod_alive sends 0, enabled_defense_engine 1 and disabled_defense_engine 2,
  // so is_mod_alive(4) arrives as handle_module_status(4,0). load_rule and protect_ports take
  // records and have their own tests below.
  const std::vector<PassThroughCase> cases = {
      {"kmod_is_install", "kmod_is_install(quarn)",
       [](CQuarnApiWrapper* b) { return b->kmod_is_install(quarn_name); }},
      {"init_defense_mod", "init_defense_mod(/no/such/quarn.sys,4)",
       [](CQuarnApiWrapper* b) {
         return b->init_defense_mod(driver, 4, &TestCallback);
       }},
      {"uninit_defense_mod", "uninit_defense_mod(2)",
       [](CQuarnApiWrapper* b) { return b->uninit_defense_mod(2); }},
      {"handle_module_status", "handle_module_status(2,7)",
       [](CQuarnApiWrapper* b) { return b->handle_module_status(2, 7); }},
      {"handle_module_status", "handle_module_status(4,0)",
       [](CQuarnApiWrapper* b) { return b->is_mod_alive(4); }},
      {"handle_module_status", "handle_module_status(2,1)",
       [](CQuarnApiWrapper* b) { return b->enabled_defense_engine(2); }},
      {"handle_module_status", "handle_module_status(4,2)",
       [](CQuarnApiWrapper* b) { return b->disabled_defense_engine(4); }},
      {"start_defense_engine", "start_defense_engine()",
       [](CQuarnApiWrapper* b) { return b->start_defense_engine(); }},
      {"stop_defense_engine", "stop_defense_engine()",
       [](CQuarnApiWrapper* b) { return b->stop_defense_engine(); }},
      {"set_quarn_timeout", "set_quarn_timeout(30)",
       [](CQuarnApiWrapper* b) { return b->set_quarn_timeout(30); }},
      {"get_quarn_timeout", "get_quarn_timeout()",
       [](CQuarnApiWrapper* b) { return b->get_quarn_timeout(); }},
      {"get_guestmod_list", "get_guestmod_list()",
       [](CQuarnApiWrapper* b) { return b->get_guestmod_list(); }},
      {"tick_off_engine", "tick_off_engine()",
       [](CQuarnApiWrapper* b) { return b->tick_off_engine(); }},
      {"free_rule", "free_rule(4,1)",
       [](CQuarnApiWrapper* b) { return b->free_rule(4, 1); }},
      {"is_engine_dead", "is_engine_dead()",
       [](CQuarnApiWrapper* b) { return b->is_engine_dead(); }},
  };
  CQuarnApiWrapper* binding = Loaded();
  // Raised before each use, so the first case expects 41 and the fifteenth 55. As no two cases
  // share an answer, a result left over from an earlier case cannot pass.
  int forced = 40;
  for (const PassThroughCase& c : cases) {
    SCOPED_TRACE(c.expected_call);
    sim_.Reset();
    sim_.Force(c.entry, ++forced);
    EXPECT_EQ(c.call(binding), forced);
    EXPECT_THAT(sim_.Calls(), ElementsAre(c.expected_call));
  }
}

TEST_F(QuarnApiWrapperTest, InitDefenseModHandsTheCallbackToTheEngine) {
  CQuarnApiWrapper* binding = Loaded();
  std::string driver = TempPath("quarn.sys");
  WriteFile(driver, "driver");
  // No answer is forced here, unlike in the table above: the 0 is the simulator's own, given a
  // driver file that exists on disk.
  EXPECT_EQ(binding->init_defense_mod(driver.data(), 2, &TestCallback), 0);
  EXPECT_EQ(sim_.Callback(), reinterpret_cast<void*>(&TestCallback));
  RemoveFile(driver);
}

TEST_F(QuarnApiWrapperTest, LoadRulePassesTheRecord) {
  CQuarnApiWrapper* binding = Loaded();
  // The answer to load_rule is not forced either, so module 4 is marked as installed first.
  sim_.SetInstalled(4, 1);

  const std::string text = "totcnt=1\n\nid:A;action:1;contains:B\n\n";
  // The record borrows the string's buffer, so the string has to outlive the call. Its size
  // excludes the terminating null: 10 bytes for the count line and its blank line plus 26 for the
  // rule make the 36 expected below.
  rule_base record = {1, text.c_str(), static_cast<int32_t>(text.size())};
  EXPECT_EQ(binding->load_rule(4, &record), 0);
  // Fatal on mismatch, because the next line reads the data of call 0.
  ASSERT_THAT(sim_.Calls(), ElementsAre("load_rule(4,1,36)"));
  EXPECT_EQ(sim_.CallData(0), text);
}

TEST_F(QuarnApiWrapperTest, ProtectPortsPassesTheWholeRecord) {
  CQuarnApiWrapper* binding = Loaded();
  // 80 and 443: header 2, 2, then the ports in network byte order.
  const unsigned char bytes[12] = {2, 0, 0,    0,    2,    0,
                                   0, 0, 0x00, 0x50, 0x01, 0xBB};
  // The bytes are handed over as an ecv, so the buffer needs that type's alignment, which a plain
  // byte array does not promise.
  alignas(ecv) unsigned char block[sizeof(bytes)];
  std::memcpy(block, bytes, sizeof(bytes));
  EXPECT_EQ(binding->protect_ports(reinterpret_cast<ecv*>(block)), 0);
  ASSERT_THAT(sim_.Calls(), ElementsAre("protect_ports(2,2)"));
  // Built with an explicit length because the record contains zero bytes; read as a C string it
  // would end after the first byte. The last four bytes are the ports: 0x0050 is 80, and 0x01BB is
  // 256 + 187 = 443.
  EXPECT_EQ(sim_.CallData(0),
            std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes)));
}

TEST_F(QuarnApiWrapperTest, MethodsOfAnUnloadedBindingCallNothing) {
  // SetUp has already confirmed that the simulated engine is available, so the refusals below come
  // from the binding not being loaded, not from a missing library.
  CQuarnApiWrapper* binding = Binding();
  char name[] = "quarn";
  rule_base record = {0, "", 0};
  const std::vector<std::function<int()>> calls = {
      [&] { return binding->kmod_is_install(name); },
      [&] { return binding->init_defense_mod(name, 2, &TestCallback); },
      [&] { return binding->uninit_defense_mod(2); },
      [&] { return binding->handle_module_status(2, 0); },
      [&] { return binding->enabled_defense_engine(4); },
      [&] { return binding->disabled_defense_engine(4); },
      [&] { return binding->set_quarn_timeout(1); },
      [&] { return binding->get_quarn_timeout(); },
      [&] { return binding->get_guestmod_list(); },
      [&] { return binding->start_defense_engine(); },
      [&] { return binding->stop_defense_engine(); },
      [&] { return binding->load_rule(4, &record); },
      [&] { return binding->free_rule(4, 0); },
      [&] { return binding->protect_ports(nullptr); },
      [&] { return binding->tick_off_engine(); },
  };
  // The null record given to protect_ports gets the same answer as the rest, and the empty call
  // list at the end shows that none of these calls reached the engine.
  for (const auto& call : calls)
    EXPECT_EQ(call(), CQuarnApiWrapper::kNotLoaded);
  // The callers' readings of the answer: not alive, and dead.
  EXPECT_NE(binding->is_mod_alive(2), 1);
  EXPECT_NE(binding->is_engine_dead(), 0);
  EXPECT_THAT(sim_.Calls(), IsEmpty());
}

TEST_F(QuarnApiWrapperTest, ReleaseForgetsTheEntriesAndReloadWorks) {
  CQuarnApiWrapper* binding = Loaded();
  // The simulator still holds its own reference, so the library stays in the process after this. A
  // binding that kept its old entry pointers could still reach the engine, and the call list below
  // would show it.
  binding->Release();
  EXPECT_FALSE(binding->IsLoaded());
  EXPECT_EQ(binding->is_engine_dead(), CQuarnApiWrapper::kNotLoaded);
  EXPECT_THAT(sim_.Calls(), IsEmpty());

  EXPECT_TRUE(binding->LoadQuarn());
  EXPECT_EQ(binding->get_guestmod_list(), 0);
  EXPECT_THAT(sim_.Calls(), ElementsAre("get_guestmod_list()"));
}

// No SimEngine here: the test must hold no reference of its own to see the
// library leave the process.
class BindingUnloadTest : public ::testing::Test, public BindingFixtureBase {};

TEST_F(BindingUnloadTest, ReleaseUnloadsTheLibrary) {
  // Fatal, since a library left loaded by something else would make the unload check at the end
  // meaningless.
  ASSERT_FALSE(SimEngine::IsLoaded(EngineLibraryPath()));
  CQuarnApiWrapper* binding = Binding();
  ASSERT_TRUE(binding->LoadQuarn());
  EXPECT_TRUE(SimEngine::IsLoaded(EngineLibraryPath()));
  binding->Release();
  EXPECT_FALSE(SimEngine::IsLoaded(EngineLibraryPath()));
}

TEST_F(BindingUnloadTest, DestroyingALoadedBindingUnloadsTheLibrary) {
  ASSERT_TRUE(Binding()->LoadQuarn());
  EXPECT_TRUE(SimEngine::IsLoaded(EngineLibraryPath()));
  // Release is not called first: removing the instance has to unload the library by itself.
  CSingleton<CQuarnApiWrapper>::RemoveInstance();
  EXPECT_FALSE(SimEngine::IsLoaded(EngineLibraryPath()));
}

// Uses no fixture, so it removes the instance itself at the start and at the end; a leftover one
// would break the null check or carry over into another test.
TEST(CSingletonTest, Lifecycle) {
  CSingleton<CQuarnApiWrapper>::RemoveInstance();  // none yet: no effect
  EXPECT_EQ(CSingleton<CQuarnApiWrapper>::GetInstance(), nullptr);

  CQuarnApiWrapper* first = CSingleton<CQuarnApiWrapper>::NewInstance();
  ASSERT_NE(first, nullptr);
  // NewInstance creates an object only when there is none; otherwise it returns the existing one.
  EXPECT_EQ(CSingleton<CQuarnApiWrapper>::NewInstance(), first);
  EXPECT_EQ(CSingleton<CQuarnApiWrapper>::GetInstance(), first);
  // Loaded so that the check on the later instance means something: it must not inherit this
  // state.
  ASSERT_TRUE(first->LoadQuarn());

  CSingleton<CQuarnApiWrapper>::RemoveInstance();
  EXPECT_EQ(CSingleton<CQuarnApiWrapper>::GetInstance(), nullptr);
  CSingleton<CQuarnApiWrapper>::RemoveInstance();
  EXPECT_EQ(CSingleton<CQuarnApiWrapper>::GetInstance(), nullptr);

  // Not compared with the first pointer, because the allocator may reuse the same address. The
  // unloaded state is what shows that this is a new object.
  CQuarnApiWrapper* fresh = CSingleton<CQuarnApiWrapper>::NewInstance();
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->IsLoaded()) << "a new binding starts unloaded";
  CSingleton<CQuarnApiWrapper>::RemoveInstance();
}

}  // namespace
}  // namespace kqtest
