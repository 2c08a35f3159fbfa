// The port text of a pushed rule document turned into port numbers: no
// engine, no manager, only the text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <list>
#include <ostream>
#include <string>

#include "tests/waf/WafRuleTestUtil.h"

namespace kqtest {
namespace {

struct SplitCase {
  const char* name;
  std::string text;
  std::list<unsigned> ports;
};

// Test names and failures show the case's name, not its bytes.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class SplitPortConfTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPortConfTest, KeepsThePortNumbersInTextOrder) {
  EXPECT_EQ(CWafRuleTestPeer::SplitPortConf(GetParam().text), GetParam().ports);
}

const SplitCase kSplitCases[] = {
    {"TwoPorts", "80|443", {80, 443}},
    {"EmptyPartsSkipped", "80||443|", {80, 443}},
    {"LeadingSeparator", "|8080", {8080}},
    {"OrderAndDuplicatesKept", "443|80|443", {443, 80, 443}},
    {"ZeroAndNoNumberDropped", "0|abc", {}},
    {"EmptyText", "", {}},
    {"OnlySeparators", "|||", {}},
    // Base 10 whatever the digits look like: no octal, no hexadecimal.
    {"LeadingZeroIsDecimal", "080|0443", {80, 443}},
    {"HexIsNoNumber", "0x50|81", {81}},
    {"DigitsWithTail", "80a|a80|8 0", {}},
    // Only port numbers: the engine's record would keep 16 bits of a wider
    // number, and 65616 would protect port 80.
    {"PortRangeBoundsKept", "1|65535", {1, 65535}},
    {"AboveSixteenBitsDropped", "65616|70000|65536|81", {81}},
    {"AboveThirtyTwoBitsDropped", "4294967376|4294967296", {}},
    {"OutOfRangeDropped", "18446744073709551616|82", {82}},
    // The text is read at its full length; a NUL does not end it.
    {"NulInsidePartSpoilsOnlyThatPart",
     std::string("80\0"
                 "1|443",
                 8),
     {443}},
    {"NulAsPart", std::string("80|\0|443", 8), {80, 443}},
};

INSTANTIATE_TEST_SUITE_P(Texts, SplitPortConfTest,
                         ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kqtest
