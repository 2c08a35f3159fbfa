// CStringUtil: formatting, whole-text number parsing, splitting, and the
// local code page to UTF-8.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "kivorQuarn/host/kvrUtil.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kqtest {
namespace {

using kvr::CStringUtil;

// Checks the string helpers mainly with tables: a case struct carries input and expected result, a
// parameterised test runs the same assertions on each row, and the instantiation lists the rows.
// Formatting and the conversion to UTF-8 have plain tests instead. The conversion depends on
// process-wide state, the code page on Windows and the C locale elsewhere, so its expectations are
// chosen or set up per platform.
TEST(StrprintfTest, ReplacesTheContentWithTheWholeResult) {
  std::string out = "old content";
  ASSERT_TRUE(CStringUtil::strprintf(out, "%s=%d", "x", 5));
  EXPECT_EQ(out, "x=5");
  const std::string big(5000, 'z');
  // The 5002 character result must replace the earlier "x=5" entirely, with no cut at some buffer
  // size.
  ASSERT_TRUE(CStringUtil::strprintf(out, "[%s]", big.c_str()));
  EXPECT_EQ(out, "[" + big + "]");
  // An empty result counts as success and must still clear the old content.
  ASSERT_TRUE(CStringUtil::strprintf(out, "%s", ""));
  EXPECT_EQ(out, "");
}

// In rows where ok is false the value is 0, which is what the parser must return on failure.
struct IntCase {
  const char* text;
  int base;
  bool ok;
  long long value;
};

class StringToIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(StringToIntTest, ParsesTheWholeTextOrNothing) {
  const IntCase c = GetParam();
  // Starts as the opposite of what is expected, so a parser that never sets the flag fails in
  // either case.
  bool ok = !c.ok;
  EXPECT_EQ(CStringUtil::StringToInt(c.text, &ok, c.base), c.value);
  EXPECT_EQ(ok, c.ok);
  // The flag is optional: with a null pointer the same value must come back.
  EXPECT_EQ(CStringUtil::StringToInt(c.text, nullptr, c.base), c.value);
}

// Blanks around the number are allowed but not inside it, as "+ 5" and "1 2" show. Both ends of
// the 64-bit range parse and one step beyond fails. The smallest value is written as a subtraction
// because its positive counterpart does not fit in long long. In base 16 the 0x prefix is optional
// but needs digits after it; "1f" is 1*16+15 = 31.
INSTANTIATE_TEST_SUITE_P(
    Table, StringToIntTest,
    ::testing::Values(
        IntCase{"12", 10, true, 12}, IntCase{" 12 ", 10, true, 12},
        IntCase{"\t-7\n", 10, true, -7}, IntCase{"+5", 10, true, 5},
        IntCase{"-5", 10, true, -5}, IntCase{"0", 10, true, 0},
        IntCase{"", 10, false, 0}, IntCase{"   ", 10, false, 0},
        IntCase{"+", 10, false, 0}, IntCase{"-", 10, false, 0},
        IntCase{"+ 5", 10, false, 0}, IntCase{"12a", 10, false, 0},
        IntCase{"a12", 10, false, 0}, IntCase{"1 2", 10, false, 0},
        IntCase{"1.5", 10, false, 0},
        IntCase{"9223372036854775807", 10, true, 9223372036854775807LL},
        IntCase{"-9223372036854775808", 10, true, -9223372036854775807LL - 1},
        IntCase{"9223372036854775808", 10, false, 0},
        IntCase{"-9223372036854775809", 10, false, 0},
        IntCase{"1f", 16, true, 31}, IntCase{"0x1F", 16, true, 31},
        IntCase{"-ff", 16, true, -255}, IntCase{"1f", 10, false, 0},
        IntCase{"0x", 16, false, 0}, IntCase{"777", 8, true, 511},
        IntCase{"8", 8, false, 0}));

struct UIntCase {
  const char* text;
  int base;
  bool ok;
  unsigned long long value;
};

class StringToUIntTest : public ::testing::TestWithParam<UIntCase> {};

TEST_P(StringToUIntTest, ParsesTheWholeTextOrNothing) {
  const UIntCase c = GetParam();
  // Set to the wrong answer first, so that the parser has to write it.
  bool ok = !c.ok;
  EXPECT_EQ(CStringUtil::StringToUInt(c.text, &ok, c.base), c.value);
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(CStringUtil::StringToUInt(c.text, nullptr, c.base), c.value);
}

// A minus sign is refused even before zero, whereas strtoull would accept "-5" and wrap it to a
// huge value. ~0ull is the largest 64-bit value, and one more must fail instead of being clamped.
INSTANTIATE_TEST_SUITE_P(
    Table, StringToUIntTest,
    ::testing::Values(UIntCase{"12", 10, true, 12},
                      UIntCase{" 12 ", 10, true, 12},
                      UIntCase{"+5", 10, true, 5}, UIntCase{"-5", 10, false, 0},
                      UIntCase{" -0", 10, false, 0}, UIntCase{"", 10, false, 0},
                      UIntCase{"12a", 10, false, 0},
                      UIntCase{"18446744073709551615", 10, true, ~0ull},
                      UIntCase{"18446744073709551616", 10, false, 0},
                      UIntCase{"ffffffffffffffff", 16, true, ~0ull},
                      UIntCase{"0XaB", 16, true, 171}));

// The separator is one whole string, not a set of characters; skipEmpty drops empty parts from the
// result.
struct SplitCase {
  const char* text;
  const char* separator;
  bool skipEmpty;
  std::vector<std::string> parts;
};

class StringSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(StringSplitTest, SplitsAtEverySeparator) {
  const SplitCase c = GetParam();
  EXPECT_EQ(CStringUtil::stringSplit(c.text, c.separator, c.skipEmpty),
            c.parts);
}

// Matches are taken from the left without overlapping, so "a:::b" split at "::" leaves ":b". An
// empty separator splits nothing. Empty text gives one empty part, or no part at all with
// skipEmpty.
INSTANTIATE_TEST_SUITE_P(
    Table, StringSplitTest,
    ::testing::Values(
        SplitCase{"a,b,c", ",", false, {"a", "b", "c"}},
        SplitCase{"a||b", "|", false, {"a", "", "b"}},
        SplitCase{"a||b", "|", true, {"a", "b"}},
        SplitCase{",a,", ",", false, {"", "a", ""}},
        SplitCase{",a,", ",", true, {"a"}},
        SplitCase{"a::b::::c", "::", false, {"a", "b", "", "c"}},
        SplitCase{"a:::b", "::", false, {"a", ":b"}},
        SplitCase{"abc", ",", false, {"abc"}},
        SplitCase{"abc", "", false, {"abc"}},
        SplitCase{"abc", "", true, {"abc"}}, SplitCase{"", ",", false, {""}},
        SplitCase{"", ",", true, {}}, SplitCase{"", "", false, {""}},
        SplitCase{"", "", true, {}}, SplitCase{",,", ",", true, {}},
        SplitCase{",,", ",", false, {"", "", ""}}));

TEST(Utf8Test, AsciiIsUnchangedNulsIncluded) {
  const std::string ascii = "plain ASCII 0123 ~!";
  EXPECT_EQ(CStringUtil::s2s_utf8(ascii), ascii);
  // The length is given because the constructor would otherwise stop at the NUL and keep only "a".
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(CStringUtil::s2s_utf8(withNul), withNul);
  EXPECT_EQ(CStringUtil::s2s_utf8(""), "");
}

#if !defined(_WIN32)
// Sets the C locale's character type for the test's lifetime. The test's
// thread is the process's only one while it does.
class ScopedCtype {
 public:
  // The old name is read before the change, which relies on m_old being declared before m_ok. It
  // is kept as a copy because a later setlocale call may overwrite the returned text.
  explicit ScopedCtype(const char* name)
      // NOLINTNEXTLINE(concurrency-mt-unsafe)
      : m_old(std::setlocale(LC_CTYPE, nullptr)),
        // NOLINTNEXTLINE(concurrency-mt-unsafe)
        m_ok(std::setlocale(LC_CTYPE, name) != nullptr) {}
  ~ScopedCtype() {
    std::setlocale(LC_CTYPE, m_old.c_str());  // NOLINT(concurrency-mt-unsafe)
  }
  // False when the system lacks the named locale; setlocale then leaves the current one in force.
  bool ok() const { return m_ok; }

 private:
  std::string m_old;
  bool m_ok;
};
#endif

TEST(Utf8Test, HighBytesFollowTheLocalCodePage) {
#if defined(_WIN32)
  struct Case {
    unsigned codePage;
    const char* local;
    const char* utf8;
  };
  const Case cases[] = {
      {1252, "caf\xE9", "caf\xC3\xA9"},
      {936, "\xA3\xBA", "\xEF\xBC\x9A"},  // GBK full-width colon
      {65001, "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  bool known = false;
  for (const Case& c : cases) {
    // The code page is fixed for the process, so at most one row applies.
    if (c.codePage != GetACP()) continue;
    known = true;
    EXPECT_EQ(CStringUtil::s2s_utf8(c.local), c.utf8);
  }
  // Reports a skip, since passing without a comparison would look like coverage.
  if (!known) GTEST_SKIP() << "no expectation for code page " << GetACP();
#else
  {
    ScopedCtype utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    // Identity: even bytes that are no valid UTF-8 pass through.
    for (const char* text : {"caf\xC3\xA9", "\xA3\xBA"}) {
      EXPECT_EQ(CStringUtil::s2s_utf8(text), text);
    }
  }
  {
    // The UTF-8 guard's block has ended, so the two locale changes don't nest.
    ScopedCtype c("C");
    ASSERT_TRUE(c.ok());
    // In the C locale each high byte becomes U+FFFD, written EF BF BD in UTF-8, while ASCII stays;
    // two high bytes in a row therefore give two replacements, not one.
    EXPECT_EQ(CStringUtil::s2s_utf8("caf\xE9!"), "caf\xEF\xBF\xBD!");
    EXPECT_EQ(CStringUtil::s2s_utf8("\xA3\xBA"
                                    "x"),
              "\xEF\xBF\xBD\xEF\xBF\xBD"
              "x");
  }
#endif
}

}  // namespace
}  // namespace kqtest
