// The simulated engine's entry points, called by name through the loaded
// library as the module calls them, and read back through its control
// interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/sim/SimTestUtil.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives the tests a second callback address, so that comparing sim_.Callback() with it and with
// EventLog::Callback shows which install stored its pointer.
int OtherCallback(void*) { return 0; }

// Resolves the names as the module would, by string lookup in the loaded library, so an entry that
// is renamed or not exported fails here by name rather than at a later call.
TEST_F(SimTest, ExportsTheFourteenEntriesAndTheControlInterface) {
  for (const char* name : kEntryNames) {
    EXPECT_NE(sim_.Symbol(name), nullptr) << name;
  }
  EXPECT_TRUE(sim_.ok()) << "every quarn_sim_* function resolves";
  // The counter-check: Symbol() answers null for a missing name, which is what gives the non-null
  // checks in the loop their meaning.
  EXPECT_EQ(sim_.Symbol("quarn_sim_no_such_function"), nullptr);
}

// "quarn" asks about module 2 and "quarnwaf" about module 4. The name must match exactly: other
// case, a trailing blank, a shorter or a longer name all answer -3, the same answer as for a known
// module that is not installed. The rows with both modules installed show that the name alone
// causes the refusal.
TEST_F(SimTest, KmodIsInstallAnswersPerModuleName) {
  struct Case {
    const char* name;  // null: a null pointer
    bool master;       // installed modules
    bool waf;
    int expected;
  };
  const Case cases[] = {
      {"quarn", true, false, 0},     {"quarn", false, true, -3},
      {"quarn", false, false, -3},   {"quarnwaf", false, true, 0},
      {"quarnwaf", true, false, -3}, {"quarnwaf", true, true, 0},
      {nullptr, true, true, -3},     {"", true, true, -3},
      {"QUARN", true, true, -3},     {"quarn ", true, true, -3},
      {"quarnw", true, true, -3},    {"quarnwafx", true, true, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "<null>");
    sim_.Reset();
    sim_.SetInstalled(2, c.master);
    sim_.SetInstalled(4, c.waf);
    // The copy gives the call a writable buffer that lives until it returns. A null case name
    // still needs a valid string here, so the null is put back in the call itself.
    std::string name = c.name ? c.name : "";
    EXPECT_EQ(e_.kmod_is_install(c.name ? name.data() : nullptr), c.expected);
  }
}

// Three refusals are told apart: -22 for a bad module id or a missing callback, -5 for a path that
// is null, missing or a directory, and -2 for a module already there. Rows with two faults fix
// which answer wins: a missing file for an installed module 4 gives -5, not -2.
TEST_F(SimTest, InitDefenseModInstallsOrRefuses) {
  enum Path { kExisting, kMissing, kNull, kDirectory };
  struct Case {
    const char* what;
    Path path;
    int module;
    bool with_callback;
    bool installed_before;
    int expected;
  };
  // The checks come in this order: arguments, driver file, existing module.
  const Case cases[] = {
      {"master", kExisting, 2, true, false, 0},
      {"waf", kExisting, 4, true, false, 0},
      {"module 3", kExisting, 3, true, false, -22},
      {"module 0", kExisting, 0, true, false, -22},
      {"module -1", kExisting, -1, true, false, -22},
      {"no callback", kExisting, 2, false, false, -22},
      {"missing file", kMissing, 2, true, false, -5},
      {"null path", kNull, 4, true, false, -5},
      {"directory", kDirectory, 2, true, false, -5},
      {"installed already", kExisting, 2, true, true, -2},
      {"bad id before file", kMissing, 3, true, false, -22},
      {"no callback before file", kMissing, 2, false, false, -22},
      {"file before existing", kMissing, 4, true, true, -5},
  };
  std::string missing = TempPath("no-such-driver.sys");
  std::string directory = AppDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.Reset();
    // Installing through the control interface leaves the callback null, so a refused call that
    // stored its callback anyway would show in the last check of the loop.
    if (c.installed_before) sim_.SetInstalled(c.module, true);
    char* path = c.path == kExisting  ? driver_.path()
                 : c.path == kMissing ? missing.data()
                 : c.path == kNull    ? nullptr
                                      : directory.data();
    EXPECT_EQ(
        e_.init_defense_mod(path, c.module,
                            c.with_callback ? &EventLog::Callback : nullptr),
        c.expected);
    // A refusal must leave the earlier state alone. For "installed already" the answer is -2, yet
    // the module is still installed and enabled; for "missing file" it is neither. A fresh install
    // also enables the module without a separate call.
    const bool installed = c.expected == 0 || c.installed_before;
    EXPECT_EQ(sim_.IsInstalled(c.module), installed);
    EXPECT_EQ(sim_.IsEnabled(c.module), installed);
    EXPECT_EQ(sim_.Callback(),
              c.expected == 0 ? reinterpret_cast<void*>(&EventLog::Callback)
                              : nullptr)
        << "only a successful install stores the callback";
  }
}

// The engine has one callback slot for both modules, not one per module. The refused second
// install of module 2 must not replace the pointer, while the successful install of module 4 does,
// although module 2 was installed with another one.
TEST_F(SimTest, TheLastSuccessfulInstallHoldsTheCallback) {
  EXPECT_EQ(e_.init_defense_mod(driver_.path(), 2, &EventLog::Callback), 0);
  EXPECT_EQ(e_.init_defense_mod(driver_.path(), 2, &OtherCallback), -2);
  EXPECT_EQ(sim_.Callback(), reinterpret_cast<void*>(&EventLog::Callback));
  EXPECT_EQ(e_.init_defense_mod(driver_.path(), 4, &OtherCallback), 0);
  EXPECT_EQ(sim_.Callback(), reinterpret_cast<void*>(&OtherCallback));
  EXPECT_EQ(e_.uninit_defense_mod(4), 0);
  EXPECT_EQ(sim_.Callback(), reinterpret_cast<void*>(&OtherCallback))
      << "removing a module keeps the callback";
}

// An unknown module id answers -22 whether or not anything is installed, as the rows for 3 and 0
// show; -3 is for a known module that is absent.
TEST_F(SimTest, UninitDefenseModRemovesOrRefuses) {
  struct Case {
    int module;
    bool master;  // installed before
    bool waf;
    int expected;
  };
  const Case cases[] = {
      {2, true, true, 0},   {4, true, true, 0},   {2, false, true, -3},
      {4, true, false, -3}, {3, true, true, -22}, {0, false, false, -22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    sim_.Reset();
    sim_.SetInstalled(2, c.master);
    sim_.SetInstalled(4, c.waf);
    EXPECT_EQ(e_.uninit_defense_mod(c.module), c.expected);
    // A module is gone only if it was there, the call succeeded and the call named it. For {2,
    // true, true, 0} module 2 goes and module 4 stays; for {4, true, false, -3} both keep their
    // state.
    EXPECT_EQ(sim_.IsInstalled(2),
              c.master && !(c.expected == 0 && c.module == 2));
    EXPECT_EQ(sim_.IsInstalled(4),
              c.waf && !(c.expected == 0 && c.module == 4));
  }
  // Removed means gone: it can be installed again.
  sim_.Reset();
  Install(2);
  EXPECT_EQ(e_.uninit_defense_mod(2), 0);
  EXPECT_EQ(e_.init_defense_mod(driver_.path(), 2, &EventLog::Callback), 0);
}

// Op 0 asks for the status, 1 enables and 2 disables. The row with op 3 and nothing installed
// answers -22 where a valid op would answer -3, which fixes the order of the checks.
TEST_F(SimTest, HandleModuleStatusRefusals) {
  struct Case {
    int module;
    int op;
    bool installed;
    int expected;
  };
  const Case cases[] = {
      {3, 0, true, -22},
      {0, 1, true, -22},
      {2, 3, true, -22},
      {4, -1, true, -22},
      {2, 3, false, -22},  // an unknown op is refused
                           // before the install check
      {2, 0, false, -3},
      {4, 1, false, -3},
      {4, 2, false, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.module << "," << c.op);
    sim_.Reset();
    // With both modules present, a -22 cannot be due to a missing module, so these rows isolate
    // the bad id or the bad op.
    if (c.installed) {
      sim_.SetInstalled(2, true);
      sim_.SetInstalled(4, true);
    }
    EXPECT_EQ(e_.handle_module_status(c.module, c.op), c.expected);
  }
}

// Op 0 answers 1 only if the engine is started and not killed and the asked module is enabled. A 0
// therefore does not say which condition failed. The two modules are switched independently: with
// the master disabled, the waf module still answers 1.
TEST_F(SimTest, StatusQueryNeedsARunningEngineAndAnEnabledModule) {
  struct Case {
    const char* what;
    // The step that changes the state is stored as a function because it has to run inside the
    // loop, after that case's own reset, installs and start. Run any earlier, it would be undone
    // by the reset.
    std::function<void()> arrange;  // after installing both, started
    int master;                     // what op 0 answers
    int waf;
  };
  const Case cases[] = {
      {"running", [] {}, 1, 1},
      {"stopped", [this] { e_.stop_defense_engine(); }, 0, 0},
      {"killed", [this] { sim_.Kill(); }, 0, 0},
      {"waf disabled", [this] { e_.handle_module_status(4, 2); }, 1, 0},
      {"master disabled", [this] { e_.handle_module_status(2, 2); }, 0, 1},
      {"disabled and enabled again",
       [this] {
         e_.handle_module_status(4, 2);
         e_.handle_module_status(4, 1);
       },
       1, 1},
      {"enabled while stopped",
       [this] {
         e_.stop_defense_engine();
         e_.handle_module_status(4, 1);
       },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.Reset();
    // The master module has to be installed before the start, which is refused with -3 without it.
    Install(2);
    Install(4);
    ASSERT_EQ(e_.start_defense_engine(), 0);
    c.arrange();
    // Both modules are asked after the one change, so a switch that also affected the other module
    // would be noticed.
    EXPECT_EQ(e_.handle_module_status(2, 0), c.master);
    EXPECT_EQ(e_.handle_module_status(4, 0), c.waf);
  }
}

// The answer to ops 1 and 2 is 0 for success, not the new state, so the state is read through the
// control interface. Disabling does not uninstall: the module is still installed at the end.
TEST_F(SimTest, EnableAndDisableAnswerZeroAndSwitchTheModule) {
  Install(4);
  EXPECT_EQ(e_.handle_module_status(4, 2), 0);
  EXPECT_FALSE(sim_.IsEnabled(4));
  EXPECT_EQ(e_.handle_module_status(4, 2), 0) << "disabling twice is fine";
  EXPECT_EQ(e_.handle_module_status(4, 1), 0);
  EXPECT_TRUE(sim_.IsEnabled(4));
  EXPECT_TRUE(sim_.IsInstalled(4));
}

// The engine's life as a sequence of steps, each with its answer and
// whether the engine is dead afterwards.
TEST_F(SimTest, StartStopKillAndTickOff) {
  // The steps run in order on one engine with no reset between them, so each answer depends on the
  // steps before it. Inserting, removing or moving a step changes what the later ones should
  // expect.
  struct Step {
    const char* what;
    std::function<int()> run;
    int expected;
    bool dead_after;
  };
  auto start = [this] { return e_.start_defense_engine(); };
  auto stop = [this] { return e_.stop_defense_engine(); };
  // tick_off_engine answers 0 for a running and for a dead engine alike, so its result says
  // nothing about life; that is read from is_engine_dead after the step.
  auto tick = [this] { return e_.tick_off_engine(); };
  // Killing goes through the control interface and has no answer of its own; the 0 only fits it to
  // the step's signature.
  auto kill = [this] {
    sim_.Kill();
    return 0;
  };
  // Dead covers three states here: never started, stopped and killed. A start ends each of them
  // once the master module is installed; the waf module alone is not enough and the start answers
  // -3.
  const Step steps[] = {
      {"fresh engine: dead", tick, 0, true},
      {"start without the master module", start, -3, true},
      {"install the waf module only",
       [this] {
         return e_.init_defense_mod(driver_.path(), 4, &EventLog::Callback);
       },
       0, true},
      {"start with the waf module only", start, -3, true},
      {"install the master module",
       [this] {
         return e_.init_defense_mod(driver_.path(), 2, &EventLog::Callback);
       },
       0, true},
      {"start", start, 0, false},
      {"tick off a running engine", tick, 0, false},
      {"start again", start, 0, false},
      {"kill", kill, 0, true},
      {"tick off does not revive", tick, 0, true},
      {"stop a killed engine", stop, 0, true},
      {"start revives", start, 0, false},
      {"stop", stop, 0, true},
      {"stop again", stop, 0, true},
      {"start after stop", start, 0, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // The step must run before is_engine_dead is asked, since dead_after describes the state the
    // step leaves behind.
    EXPECT_EQ(s.run(), s.expected);
    EXPECT_EQ(e_.is_engine_dead(), s.dead_after ? 1 : 0);
  }
}

TEST_F(SimTest, RemovingTheMasterLeavesARunningEngineRunning) {
  // The engine has no rule tying the two together; the module's order of
  // calls is what the module's tests look at.
  Install(2);
  ASSERT_EQ(e_.start_defense_engine(), 0);
  EXPECT_EQ(e_.uninit_defense_mod(2), 0);
  EXPECT_TRUE(sim_.IsStarted());
}

// Zero and INT_MAX are both stored as given, with no clamping. A negative value answers -22 and
// the previous timeout stays.
TEST_F(SimTest, TimeoutIsStoredUnlessNegative) {
  struct Case {
    int set;
    int expected;
    int stored_after;  // starting from 7
  };
  const Case cases[] = {{30, 0, 30},
                        {0, 0, 0},
                        {INT_MAX, 0, INT_MAX},
                        {-1, -22, 7},
                        {INT_MIN, -22, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // Storing 7 first makes a refused value visible: after -1 the timeout must still read 7. It
    // also makes the cases independent without a reset.
    ASSERT_EQ(e_.set_quarn_timeout(7), 0);
    EXPECT_EQ(e_.set_quarn_timeout(c.set), c.expected);
    // The entry and the control interface must report the same stored number.
    EXPECT_EQ(e_.get_quarn_timeout(), c.stored_after);
    EXPECT_EQ(sim_.Timeout(), c.stored_after);
  }
}

// The answer is a count of installed modules, so it follows removals as well as installs: 0, 1, 2,
// then 1 after module 4 is removed.
TEST_F(SimTest, GuestModuleListCountsInstalledModules) {
  EXPECT_EQ(e_.get_guestmod_list(), 0);
  Install(4);
  EXPECT_EQ(e_.get_guestmod_list(), 1);
  Install(2);
  EXPECT_EQ(e_.get_guestmod_list(), 2);
  ASSERT_EQ(e_.uninit_defense_mod(4), 0);
  EXPECT_EQ(e_.get_guestmod_list(), 1);
  // This install makes no entry call, which shows that the count comes from the modules' state and
  // not from a tally of successful init calls.
  sim_.SetInstalled(4, true);
  EXPECT_EQ(e_.get_guestmod_list(), 2) << "modules left over count too";
}

// load_rule's checks of the rule set's frame, each text handed over with its
// exact length in a buffer of exactly that size. (The rules' own syntax:
// TrafficTest.cpp.)
TEST_F(SimTest, LoadRuleChecksTheRuleText) {
  // Two rules with different ids and actions, without the two line feeds that end a rule; the
  // cases add those themselves, so that they can leave them out or get them wrong.
  const std::string a = "id:A;action:1;contains:a";
  const std::string b = "id:B;action:2;contains:b";
  // A well-formed text is "totcnt=N", two line feeds, then exactly N rules, each ended by two line
  // feeds. A single line feed belongs to the rule, so "x\n\ny\n\n" under totcnt=1 is two rules and
  // is refused. The text with a NUL is built with its length, 10 + 24 + 2 + 2 = 38 bytes, because
  // a plain literal would end at the NUL.
  struct Case {
    const char* what;
    std::string text;
    int expected;
  };
  const Case cases[] = {
      {"one rule", "totcnt=1\n\n" + a + "\n\n", 0},
      {"two rules", "totcnt=2\n\n" + a + "\n\n" + b + "\n\n", 0},
      {"a line feed inside a rule",
       "totcnt=1\n\nid:A;action:1;contains:line 1\nline 2\n\n", 0},
      {"ten rules",
       "totcnt=10\n\n" +
           [] {
             // Builds r0 to r9, which goes with a count of two digits in the header.
             std::string rules;
             for (int i = 0; i < 10; ++i)
               rules += "id:r" + std::to_string(i) + ";action:0;contains:x\n\n";
             return rules;
           }(),
       0},
      {"a NUL inside a rule",
       std::string("totcnt=1\n\nid:A;action:1;contains:A\0B\n\n", 38), 0},
      {"empty", "", -22},
      {"no header", a + "\n\n", -22},
      {"header only", "totcnt=1\n\n", -22},
      {"count zero", "totcnt=0\n\n" + a + "\n\n", -22},
      {"no count", "totcnt=\n\n" + a + "\n\n", -22},
      {"negative count", "totcnt=-1\n\n" + a + "\n\n", -22},
      {"junk after the count", "totcnt=1x\n\n" + a + "\n\n", -22},
      {"blank before the header", " totcnt=1\n\n" + a + "\n\n", -22},
      {"upper case header", "TOTCNT=1\n\n" + a + "\n\n", -22},
      {"one line feed after the header", "totcnt=1\n" + a + "\n\n", -22},
      {"fewer rules than counted", "totcnt=2\n\n" + a + "\n\n", -22},
      {"more rules than counted", "totcnt=1\n\n" + a + "\n\n" + b + "\n\n",
       -22},
      {"an empty line inside a rule",
       "totcnt=1\n\nid:A;action:1;contains:x\n\ny\n\n", -22},
      {"last rule not ended", "totcnt=2\n\n" + a + "\n\n" + b + "\n", -22},
      {"rule without its end", "totcnt=1\n\n" + a, -22},
      {"count beyond any text", "totcnt=99999999999999999999\n\n" + a + "\n\n",
       -22},
      {"carriage returns", "totcnt=1\r\n\r\n" + a + "\r\n\r\n", -22},
  };
  // Without the waf module the calls would answer -3 before the text was looked at. One install
  // serves all the cases, since loading does not remove the module.
  Install(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The vector holds the text with no terminating NUL, so the parser has to rely on the length
    // it is given.
    std::vector<char> buffer(c.text.begin(), c.text.end());
    // Both accepted rule types must go through the same checks of the text.
    for (int type : {0, 1}) {
      RuleRecord record = {type, buffer.data(),
                           static_cast<int>(buffer.size())};
      EXPECT_EQ(e_.load_rule(4, &record), c.expected) << "rule type " << type;
    }
  }
}

TEST_F(SimTest, LoadRuleReadsOnlyRuleLenBytes) {
  Install(4);
  const std::string text = "totcnt=1\n\nA\n\n";
  // The buffer ends where rule_len says: a read past it shows under ASan.
  std::vector<char> buffer(text.begin(), text.end() - 1);
  // The full text has 13 bytes and the buffer 12, so rule_len is 12 and the last rule ends in a
  // single line feed.
  RuleRecord record = {0, buffer.data(), static_cast<int>(buffer.size())};
  EXPECT_EQ(e_.load_rule(4, &record), -22)
      << "the last line feed is not handed over";
  // Call 0 is the install and call 1 the load. The log keeps the 12 bytes handed over even though
  // the load was refused.
  EXPECT_EQ(sim_.CallData(1), text.substr(0, text.size() - 1));
}

// The refusals come in two stages around the install check. A bad rule type without the waf module
// answers -22, so the type is checked first; a null text without the module answers -3, so the
// text is checked after it.
TEST_F(SimTest, LoadRuleRefusesBadRecords) {
  const std::string good = "totcnt=1\n\nid:A;action:1;contains:a\n\n";
  const int len = static_cast<int>(good.size());
  struct Case {
    const char* what;
    int module;
    bool null_record;
    RuleRecord record;
    bool waf_installed;
    int expected;
  };
  const Case cases[] = {
      {"good", 4, false, {0, good.c_str(), len}, true, 0},
      {"null record", 4, true, {}, true, -22},
      {"master module", 2, false, {0, good.c_str(), len}, true, -22},
      {"module 3", 3, false, {0, good.c_str(), len}, true, -22},
      {"rule type 2", 4, false, {2, good.c_str(), len}, true, -22},
      {"rule type -1", 4, false, {-1, good.c_str(), len}, true, -22},
      {"negative length", 4, false, {0, good.c_str(), -1}, true, -22},
      {"null text", 4, false, {0, nullptr, 0}, true, -22},
      {"null text with a length", 4, false, {1, nullptr, len}, true, -22},
      {"waf not installed", 4, false, {0, good.c_str(), len}, false, -3},
      {"bad type before install check",
       4,
       false,
       {5, good.c_str(), len},
       false,
       -22},
      {"install check before text check", 4, false, {0, nullptr, 0}, false, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.Reset();
    sim_.SetInstalled(4, c.waf_installed);
    // The case is const, so the entry gets a copy of its own. The null record case ignores the
    // copy and passes a null pointer.
    RuleRecord record = c.record;
    EXPECT_EQ(e_.load_rule(c.module, c.null_record ? nullptr : &record),
              c.expected);
  }
}

// Module 2 is installed in every case and still refused with -22, because rules belong to module 4
// alone. Type 7 without the waf module answers -22 rather than -3, so the arguments are checked
// before the install.
TEST_F(SimTest, FreeRuleChecksModuleAndType) {
  struct Case {
    int module;
    int type;
    bool installed;
    int expected;
  };
  const Case cases[] = {
      {4, 0, true, 0},    {4, 1, true, 0},    {4, 2, true, -22},
      {4, -1, true, -22}, {2, 0, true, -22},  {3, 1, true, -22},
      {4, 0, false, -3},  {4, 7, false, -22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.module << "," << c.type);
    sim_.Reset();
    sim_.SetInstalled(2, true);
    sim_.SetInstalled(4, c.installed);
    EXPECT_EQ(e_.free_rule(c.module, c.type), c.expected);
  }
  // Freeing what was never loaded is fine.
  sim_.Reset();
  Install(4);
  EXPECT_EQ(e_.free_rule(4, 1), 0);
}

// The record is a header of 8 bytes, type and count, followed by 2 bytes per port: two ports make
// 8 + 2 * 2 = 12. Type 2 is the one accepted, and 65535 is the highest count. The loop installs no
// module, so the entry does not need one.
TEST_F(SimTest, ProtectPortsReadsTheRecordAtItsByteOffsets) {
  struct Case {
    const char* what;
    std::vector<unsigned char> record;
    int expected;
    std::string call;
    // A record refused for its type is still logged whole, 10 bytes for one port. When the count
    // is too high only the 8 header bytes are logged, and these records hold no more than that, so
    // reading ports by the count would run past the end.
    size_t logged_bytes;  // of the record
  };
  // Ports 1 to 65535, each once; i + 1 stays within 16 bits because the vector has 65535 elements.
  std::vector<unsigned short> many(65535);
  for (size_t i = 0; i < many.size(); ++i)
    many[i] = static_cast<unsigned short>(i + 1);
  const Case cases[] = {
      {"two ports", PortRecordBytes(2, 2, {80, 443}), 0, "protect_ports(2,2)",
       12},
      {"no ports", PortRecordBytes(2, 0, {}), 0, "protect_ports(2,0)", 8},
      {"the most ports", PortRecordBytes(2, 65535, many), 0,
       "protect_ports(2,65535)", 8 + 2 * 65535},
      {"type 1", PortRecordBytes(1, 1, {80}), -22, "protect_ports(1,1)", 10},
      {"type 3", PortRecordBytes(3, 1, {80}), -22, "protect_ports(3,1)", 10},
      {"too many ports (header only)", PortRecordBytes(2, 65536, {}), -22,
       "protect_ports(2,65536)", 8},
      {"count with the top bit (header only)",
       PortRecordBytes(2, 0xFFFFFFFFu, {}), -22, "protect_ports(2,4294967295)",
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.Reset();
    // At an odd address, so that a read through a misaligned struct would
    // show under the sanitizers.
    std::vector<unsigned char> block(c.record.size() + 1);
    // The block is one byte longer than the record, so that the copy can begin at index 1 and
    // still fit.
    std::memcpy(&block[1], c.record.data(), c.record.size());
    EXPECT_EQ(e_.protect_ports(&block[1]), c.expected);
    ASSERT_THAT(sim_.Calls(), ElementsAre(c.call));
    // The expected string is built with an explicit length because the record contains zero bytes.
    EXPECT_EQ(sim_.CallData(0),
              std::string(reinterpret_cast<const char*>(c.record.data()),
                          c.logged_bytes));
  }
}

// A null record is refused but still logged, with a marker in place of the numbers and with no
// bytes.
TEST_F(SimTest, ProtectPortsRefusesANullRecord) {
  EXPECT_EQ(e_.protect_ports(nullptr), -22);
  EXPECT_THAT(sim_.Calls(), ElementsAre("protect_ports(<null>)"));
  EXPECT_EQ(sim_.CallData(0), "");
}

// Each entry with arguments that would otherwise succeed (or fail), forced
// to answer 41, 42, ...: it answers that, leaves the engine as it was, and
// the call is logged all the same. Every case starts with the master
// module installed and the engine started.
TEST_F(SimTest, ForcedResultsReplaceTheEntrysWork) {
  struct Case {
    // The call runs while its entry is forced. The second function runs after the forcing is
    // cleared and tells whether the engine kept its state; entries with nothing to compare here
    // use always.
    const char* entry;
    std::function<int()> call;
    std::function<bool()> untouched;
  };
  // Static storage lets the lambdas below use these arrays without capturing them.
  static char quarn[] = "quarn";
  static const char rules[] = "totcnt=1\n\nA\n\n";
  auto always = [] { return true; };
  const Case cases[] = {
      {"kmod_is_install", [this] { return e_.kmod_is_install(quarn); }, always},
      {"init_defense_mod",
       [this] {
         return e_.init_defense_mod(driver_.path(), 4, &OtherCallback);
       },
       [this] {
         return !sim_.IsInstalled(4) &&
                sim_.Callback() == reinterpret_cast<void*>(&EventLog::Callback);
       }},
      {"uninit_defense_mod", [this] { return e_.uninit_defense_mod(2); },
       [this] { return sim_.IsInstalled(2); }},
      {"handle_module_status", [this] { return e_.handle_module_status(2, 2); },
       [this] { return sim_.IsEnabled(2); }},
      {"start_defense_engine",
       [this] {
         // The engine is killed first because it is already running: a start that really ran would
         // then show by making is_engine_dead answer 0. Kill is not an entry call, so the log
         // still holds three calls.
         sim_.Kill();
         return e_.start_defense_engine();
       },
       [this] { return e_.is_engine_dead() == 1; }},
      {"stop_defense_engine", [this] { return e_.stop_defense_engine(); },
       [this] { return sim_.IsStarted(); }},
      {"set_quarn_timeout", [this] { return e_.set_quarn_timeout(30); },
       [this] { return sim_.Timeout() == 0; }},
      {"get_quarn_timeout", [this] { return e_.get_quarn_timeout(); }, always},
      {"get_guestmod_list", [this] { return e_.get_guestmod_list(); }, always},
      {"tick_off_engine", [this] { return e_.tick_off_engine(); }, always},
      {"load_rule",
       [this] {
         // The length leaves out the literal's terminating NUL, which is not part of the rule
         // text.
         RuleRecord r = {0, rules, static_cast<int>(sizeof(rules) - 1)};
         return e_.load_rule(4, &r);
       },
       always},
      {"free_rule", [this] { return e_.free_rule(3, 0); }, always},
      {"protect_ports", [this] { return e_.protect_ports(nullptr); }, always},
      {"is_engine_dead", [this] { return e_.is_engine_dead(); }, always},
  };
  // Each case gets its own number, from 41 to 54 for the fourteen entries, so a value left from an
  // earlier case cannot pass for the right one.
  int forced = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    sim_.Reset();
    Install(2);
    ASSERT_EQ(e_.start_defense_engine(), 0);
    // The install and the start send one event each. Both must be delivered and then cleared
    // before the forced call, or they would be counted against it in the last check.
    ASSERT_EQ(sim_.Drain(), 2);
    EventLog::Get().Clear();
    sim_.Force(c.entry, ++forced);
    EXPECT_EQ(c.call(), forced);
    // The log is copied before the state checks, since some of those call entries themselves and
    // would add lines to it.
    const std::vector<std::string> calls = sim_.Calls();
    ASSERT_EQ(calls.size(), 3u);  // init, start, and this one
    // Searching backwards from position 0 tests for a prefix. The added parenthesis makes the
    // whole entry name match, not just the beginning of a longer one.
    EXPECT_EQ(calls[2].rfind(std::string(c.entry) + "(", 0), 0u) << calls[2];
    sim_.ClearForced(nullptr);  // so that the checks see the real engine
    EXPECT_TRUE(c.untouched());
    // Draining first gives an event that was wrongly queued the chance to arrive before the
    // deliveries are checked.
    sim_.Drain();
    EXPECT_THAT(EventLog::Get().Deliveries(), IsEmpty()) << "no event either";
  }
}

// Clearing by name lifts one entry's forcing and leaves the others, so is_engine_dead goes on
// answering 7; a null name lifts them all. The real answers are then 0 modules and, as nothing was
// started, a dead engine.
TEST_F(SimTest, ClearingForcedResultsRestoresTheEngine) {
  sim_.Force("get_guestmod_list", 9);
  sim_.Force("is_engine_dead", 7);
  sim_.Force("no_such_entry", 5);  // kept, and harmless
  EXPECT_EQ(e_.get_guestmod_list(), 9);
  sim_.ClearForced("get_guestmod_list");
  EXPECT_EQ(e_.get_guestmod_list(), 0);
  EXPECT_EQ(e_.is_engine_dead(), 7);
  sim_.Force("get_guestmod_list", 9);
  sim_.ClearForced(nullptr);
  EXPECT_EQ(e_.get_guestmod_list(), 0);
  EXPECT_EQ(e_.is_engine_dead(), 1);
}

// The results are ignored on purpose: refused calls must appear in the log just like successful
// ones, in the order made. A rule load is logged as module, type and length, here 4, 1 and 13, and
// an install without its callback.
TEST_F(SimTest, EveryCallIsLoggedWithItsArguments) {
  char quarn[] = "quarnwaf";
  const std::string rules = "totcnt=1\n\nA\n\n";
  RuleRecord record = {1, rules.c_str(), static_cast<int>(rules.size())};
  std::vector<unsigned char> ports = PortRecordBytes(2, 1, {8080});
  e_.kmod_is_install(quarn);
  e_.kmod_is_install(nullptr);
  e_.init_defense_mod(driver_.path(), 4, &EventLog::Callback);
  e_.init_defense_mod(nullptr, 2, nullptr);
  e_.handle_module_status(4, 0);
  e_.start_defense_engine();
  e_.stop_defense_engine();
  e_.set_quarn_timeout(-30);
  e_.get_quarn_timeout();
  e_.get_guestmod_list();
  e_.tick_off_engine();
  e_.is_engine_dead();
  e_.load_rule(4, &record);
  e_.load_rule(2, nullptr);
  e_.free_rule(4, 0);
  e_.protect_ports(ports.data());
  e_.uninit_defense_mod(4);
  EXPECT_THAT(
      sim_.Calls(),
      ElementsAre("kmod_is_install(quarnwaf)", "kmod_is_install(<null>)",
                  "init_defense_mod(" + std::string(driver_.path()) + ",4)",
                  "init_defense_mod(<null>,2)", "handle_module_status(4,0)",
                  "start_defense_engine()", "stop_defense_engine()",
                  "set_quarn_timeout(-30)", "get_quarn_timeout()",
                  "get_guestmod_list()", "tick_off_engine()",
                  "is_engine_dead()", "load_rule(4,1,13)",
                  "load_rule(2,<null>)", "free_rule(4,0)", "protect_ports(2,1)",
                  "uninit_defense_mod(4)"));
  // The bytes: the rule text and the whole port record, nothing for others.
  EXPECT_EQ(sim_.CallData(12), rules);
  // Calls count from 0, so 12 is the first load_rule and 15 is protect_ports. Adding a call above
  // shifts these indexes and the ones below.
  EXPECT_EQ(sim_.CallData(15), std::string(ports.begin(), ports.end()));
  for (int i : {0, 2, 11, 13, 16}) EXPECT_EQ(sim_.CallData(i), "") << i;
  EXPECT_EQ(sim_.CallData(17), "") << "no such call";
}

// Uses the two exported functions directly, because the return values and size limits are what is
// tested. Both return the full length whatever the buffer holds, so a caller can ask for the size
// first and then copy.
TEST_F(SimTest, CallLogCopiesLikeSnprintf) {
  typedef int (*CallTextFn)(int, char*, int);
  typedef int (*CallDataFn)(int, void*, int);
  auto text = reinterpret_cast<CallTextFn>(sim_.Symbol("quarn_sim_call_text"));
  auto data = reinterpret_cast<CallDataFn>(sim_.Symbol("quarn_sim_call_data"));
  ASSERT_NE(text, nullptr);
  ASSERT_NE(data, nullptr);
  e_.get_guestmod_list();  // "get_guestmod_list()": 19 characters
  const std::string rules = "totcnt=1\n\nA\n\n";
  RuleRecord record = {0, rules.c_str(), static_cast<int>(rules.size())};
  // Refused, as no module is installed, but logged as call 1 with its 13 bytes of text.
  e_.load_rule(4, &record);

  char buf[8];
  std::memset(buf, 'x', sizeof(buf));
  // A size of 5 leaves room for four characters and the NUL, while the answer is still the full
  // 19.
  EXPECT_EQ(text(0, buf, 5), 19);
  EXPECT_STREQ(buf, "get_");
  EXPECT_EQ(buf[5], 'x') << "nothing past size";
  EXPECT_EQ(text(0, nullptr, 0), 19);
  EXPECT_EQ(text(0, buf, 0), 19);
  // Two calls were made, so the valid indexes are 0 and 1; anything outside them answers -1.
  EXPECT_EQ(text(2, buf, sizeof(buf)), -1);
  EXPECT_EQ(text(-1, buf, sizeof(buf)), -1);

  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(data(1, buf, 3), 13);
  EXPECT_EQ(std::string(buf, 4), "totx") << "at most size bytes, no NUL";
  // A call that carries no bytes answers 0, which keeps it apart from the -1 for a call that does
  // not exist.
  EXPECT_EQ(data(0, buf, sizeof(buf)), 0);
  EXPECT_EQ(data(2, buf, sizeof(buf)), -1);
}

// Every kind of state is set first, including the kill and a forced result, so that a part the
// reset forgets would show.
TEST_F(SimTest, ResetGivesAFreshEngine) {
  Install(2);
  Install(4);
  e_.start_defense_engine();
  e_.set_quarn_timeout(30);
  sim_.Kill();
  sim_.Force("get_guestmod_list", 9);
  sim_.Reset();
  EXPECT_FALSE(sim_.IsInstalled(2));
  EXPECT_FALSE(sim_.IsInstalled(4));
  EXPECT_FALSE(sim_.IsStarted());
  EXPECT_EQ(sim_.Timeout(), 0);
  EXPECT_EQ(sim_.Callback(), nullptr);
  EXPECT_THAT(sim_.Calls(), IsEmpty());
  // Asked after the log was found empty, because this call is itself logged.
  EXPECT_EQ(e_.get_guestmod_list(), 0) << "forced results are gone";
  Install(2);
  // A start succeeds again after the reset only with a new install of the master module.
  EXPECT_EQ(e_.start_defense_engine(), 0);
  EXPECT_EQ(e_.is_engine_dead(), 0) << "not killed any more";
}

TEST_F(SimTest, ClearingTheCallLogKeepsTheEngine) {
  Install(2);
  Install(4);
  e_.start_defense_engine();
  e_.set_quarn_timeout(30);
  sim_.Force("get_guestmod_list", 9);
  // Read before the clearing, so that the same pointer can be compared afterwards.
  void* const callback = sim_.Callback();
  sim_.ClearCalls();
  EXPECT_THAT(sim_.Calls(), IsEmpty());
  EXPECT_EQ(sim_.CallData(0), "");
  EXPECT_TRUE(sim_.IsInstalled(2));
  EXPECT_TRUE(sim_.IsInstalled(4));
  EXPECT_TRUE(sim_.IsStarted());
  EXPECT_EQ(sim_.Timeout(), 30);
  EXPECT_EQ(sim_.Callback(), callback);
  EXPECT_EQ(e_.get_guestmod_list(), 9) << "forced results stay";
  EXPECT_THAT(sim_.Calls(), ElementsAre("get_guestmod_list()"))
      << "the log starts again from the first call";
}

// Lets a test set up modules that the code under test did not install, such as ones left over from
// an earlier run. The module comes up enabled, and removing it disables it too.
TEST_F(SimTest, SetInstalledActsBehindTheModulesBack) {
  sim_.SetInstalled(4, true);
  EXPECT_TRUE(sim_.IsInstalled(4));
  EXPECT_TRUE(sim_.IsEnabled(4));
  EXPECT_EQ(sim_.Callback(), nullptr) << "no callback is taken";
  sim_.SetInstalled(3, true);  // unknown ids are ignored
  EXPECT_FALSE(sim_.IsInstalled(3));
  EXPECT_EQ(sim_.Drain(), 0) << "no event is sent";
  EXPECT_THAT(sim_.Calls(), IsEmpty()) << "not an entry call";
  sim_.SetInstalled(4, false);
  EXPECT_FALSE(sim_.IsInstalled(4));
  EXPECT_FALSE(sim_.IsEnabled(4));
}

}  // namespace
}  // namespace kqtest
