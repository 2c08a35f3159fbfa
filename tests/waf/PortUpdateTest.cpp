// The protected port list of a pushed document into the engine, through
// the real manager and the simulated engine: the record the engine
// receives, and when the engine's list is left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/waf/WafRuleTestUtil.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PortUpdateTest : public WafFixture {
 protected:
  void SetUp() override {
    WafFixture::SetUp();
    StartEngine();
  }

  // HandleWafPortUpdate on the document `json`; err starts as "before".
  bool Update(const std::string& json) {
    err_ = "before";
    return CWafRuleTestPeer::HandleWafPortUpdate(Parse(json), err_);
  }

  std::string err_;
};

// The engine's record: type 2 and the count in machine order (little-endian
// on both targets), then the ports in network order.
std::string Record(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

struct PortCase {
  const char* name;
  const char* port;
  const char* call;
  std::string record;
};

// Test names and failures show the case's name, not its bytes.
void PrintTo(const PortCase& c, std::ostream* out) { *out << c.name; }

class PortRecordTest : public PortUpdateTest,
                       public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortRecordTest, EngineReceivesThePortsOfTheText) {
  const PortCase& c = GetParam();
  EXPECT_TRUE(Update(std::string("{\"port\":\"") + c.port + "\"}"));
  EXPECT_EQ(err_, "success");
  const std::vector<EngineCall> changes = Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].text, c.call);
  EXPECT_EQ(changes[0].data, c.record);
  EXPECT_THAT(Reports(), IsEmpty());
}

const PortCase kPortCases[] = {
    {"TwoPorts", "80|443", "protect_ports(2,2)",
     Record({2, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x50, 0x01, 0xBB})},
    {"EmptyPartsSkipped", "80||443|", "protect_ports(2,2)",
     Record({2, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x50, 0x01, 0xBB})},
    {"OrderAndDuplicatesKept", "443|80|443", "protect_ports(2,3)",
     Record({2, 0, 0, 0, 3, 0, 0, 0, 0x01, 0xBB, 0x00, 0x50, 0x01, 0xBB})},
    // Nothing usable still replaces the engine's list, with an empty one.
    {"NoUsablePort", "0|abc", "protect_ports(2,0)",
     Record({2, 0, 0, 0, 0, 0, 0, 0})},
    {"OnlySeparator", "|", "protect_ports(2,0)",
     Record({2, 0, 0, 0, 0, 0, 0, 0})},
    {"OnlyNumbersThatAreNoPorts", "65536|70000", "protect_ports(2,0)",
     Record({2, 0, 0, 0, 0, 0, 0, 0})},
    // A number that is no port is dropped, not cut to 16 bits (port 80).
    {"WiderThanSixteenBits", "65616|81", "protect_ports(2,1)",
     Record({2, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x51})},
};

INSTANTIATE_TEST_SUITE_P(Texts, PortRecordTest, ::testing::ValuesIn(kPortCases),
                         [](const ::testing::TestParamInfo<PortCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PortUpdateTest, NoPortTextLeavesTheEngineAlone) {
  for (const char* json : {"{}", R"({"port":80})", R"({"port":null})",
                           R"({"port":["80"]})", R"({"Port":"80"})"}) {
    SCOPED_TRACE(json);
    log_.Clear();
    EXPECT_TRUE(Update(json));
    EXPECT_EQ(err_, "port rule is empty");
    const std::vector<LogRecord> records = log_.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "port rule is empty");
    EXPECT_EQ(records[0].level, 4);
  }
  EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(PortUpdateTest, EmptyPortTextKeepsTheEarlierOutcome) {
  EXPECT_TRUE(Update(R"({"port":""})"));
  EXPECT_EQ(err_, "before");
  EXPECT_THAT(log_.Records(),
              ElementsAre(Line(4, Where::kSource, "port rule size==0")));
  EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(PortUpdateTest, EngineRefusalIsReportedAndReturned) {
  sim_.Force("protect_ports", -9);
  EXPECT_FALSE(Update(R"({"port":"80"})"));
  EXPECT_EQ(err_, "set waf protect ports error:-9");
  EXPECT_THAT(ChangeTexts(), ElementsAre("protect_ports(2,1)"));
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "set waf protect ports error:-9");
}

TEST_F(PortUpdateTest, PortTextIsReadAtItsFullLength) {
  // A NUL does not end the text: the port after it still counts.
  EXPECT_TRUE(Update(R"({"port":"80|\u0000|443"})"));
  EXPECT_EQ(Changes().at(0).data,
            Record({2, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x50, 0x01, 0xBB}));
}

}  // namespace
}  // namespace kqtest
