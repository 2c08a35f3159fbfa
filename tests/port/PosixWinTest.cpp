// The POSIX stand-in of GetVersionExA: the release played by
// KIVOR_SIM_WINVER, and record sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <tuple>

#include "posixwin/PosixWin.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

// Each row pairs one value of KIVOR_SIM_WINVER with the return value and the three version fields
// GetVersionExA should give for it. FillsExactlyTheGivenRecord runs the table against both record
// sizes, and the separate size test covers null and the lengths that are refused.
struct VersionCase {
  const char* winver;  // null: unset
  // A row with 0 here ends after the marker check, so its version fields are not compared.
  BOOL result;
  DWORD platform;
  DWORD major;
  DWORD minor;
};

// Test names carry the case already; print the value itself, not its bytes.
void PrintTo(const VersionCase& c, std::ostream* out) {
  *out << "KIVOR_SIM_WINVER=" << (c.winver == nullptr ? "<unset>" : c.winver);
}

// A prefix before the colon plays the platform: "1:4.10" is platform 1, version 4.10, and no
// prefix gives NT. 4294967295 is the largest 32-bit value; one more counts as unreadable, which
// still succeeds but with zeros. The row position goes into the test name, so a row inserted in
// the middle renames the later ones.
const VersionCase kVersionCases[] = {
    {nullptr, 1, 0, 0, 0},
    {"fail", 0, 0, 0, 0},
    {"6.1", 1, VER_PLATFORM_WIN32_NT, 6, 1},
    {"10.0", 1, VER_PLATFORM_WIN32_NT, 10, 0},
    {"5.2", 1, VER_PLATFORM_WIN32_NT, 5, 2},
    {"1:4.10", 1, 1, 4, 10},
    {"2:6.3", 1, VER_PLATFORM_WIN32_NT, 6, 3},
    {"0:6.1", 1, 0, 6, 1},
    {"4294967295.0", 1, VER_PLATFORM_WIN32_NT, 4294967295u, 0},
    // Unreadable: not Windows at all.
    {"", 1, 0, 0, 0},
    {"6", 1, 0, 0, 0},
    {"6.", 1, 0, 0, 0},
    {".1", 1, 0, 0, 0},
    {"6.1.7601", 1, 0, 0, 0},
    {"six.one", 1, 0, 0, 0},
    {"-6.1", 1, 0, 0, 0},
    {" 6.1", 1, 0, 0, 0},
    {"x:6.1", 1, 0, 0, 0},
    {"2:", 1, 0, 0, 0},
    {"4294967296.0", 1, 0, 0, 0},
    {"FAIL", 1, 0, 0, 0},
};

// Each release in both record forms. The record sits in a larger buffer of
// marker bytes, so writes past the given size show.
class GetVersionExTest
    : public ::testing::TestWithParam<std::tuple<VersionCase, DWORD>> {};

TEST_P(GetVersionExTest, FillsExactlyTheGivenRecord) {
  const VersionCase c = std::get<0>(GetParam());
  const DWORD size = std::get<1>(GetParam());
  ScopedEnv winver("KIVOR_SIM_WINVER", c.winver);

  const unsigned char kMarker = 0xCC;
  unsigned char buffer[sizeof(OSVERSIONINFOEXA) + 16];
  std::memset(buffer, kMarker, sizeof(buffer));
  // The size is the first member of both record forms, so the call finds it in the first four
  // bytes.
  std::memcpy(buffer, &size, sizeof(size));
  OSVERSIONINFOA* info = reinterpret_cast<OSVERSIONINFOA*>(buffer);

  ASSERT_EQ(GetVersionExA(info), c.result);
  // With the 148-byte form this covers the 8 bytes the longer form adds as well as the 16 spare
  // ones. It runs for failed calls too.
  for (size_t i = size; i < sizeof(buffer); ++i) {
    ASSERT_EQ(buffer[i], kMarker) << "byte " << i << " written";
  }
  if (c.result == 0) return;
  OSVERSIONINFOEXA out;
  // Zeroed first because the short form copies only 148 bytes; the service pack, suite and product
  // fields then read as zero instead of stack garbage.
  std::memset(&out, 0, sizeof(out));
  std::memcpy(&out, buffer, size);
  EXPECT_EQ(out.dwOSVersionInfoSize, size);
  EXPECT_EQ(out.dwPlatformId, c.platform);
  EXPECT_EQ(out.dwMajorVersion, c.major);
  EXPECT_EQ(out.dwMinorVersion, c.minor);
  EXPECT_EQ(out.dwBuildNumber, 0u);
  for (char ch : out.szCSDVersion) ASSERT_EQ(ch, '\0');
  EXPECT_EQ(out.wServicePackMajor, 0);
  EXPECT_EQ(out.wServicePackMinor, 0);
  EXPECT_EQ(out.wSuiteMask, 0);
  EXPECT_EQ(out.wProductType, 0);
  EXPECT_EQ(out.wReserved, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ReleasesAndSizes, GetVersionExTest,
    ::testing::Combine(
        ::testing::ValuesIn(kVersionCases),
        ::testing::Values(static_cast<DWORD>(sizeof(OSVERSIONINFOA)),
                          static_cast<DWORD>(sizeof(OSVERSIONINFOEXA)))),
    [](const ::testing::TestParamInfo<GetVersionExTest::ParamType>& info) {
      const char* winver = std::get<0>(info.param).winver;
      // Combine varies its last generator fastest, so the two sizes of one row are neighbours:
      // indexes 4 and 5 both give case2, as in "case2_6_1_size148".
      std::string name = "case" + std::to_string(info.index / 2) + "_";
      name += winver == nullptr ? "unset" : *winver == '\0' ? "empty" : "";
      for (const char* p = winver; p != nullptr && *p != '\0'; ++p) {
        const bool alnum = (*p >= '0' && *p <= '9') ||
                           (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
        // Test names allow no dots, colons or blanks. Both "-6.1" and " 6.1" become "_6_1", and
        // the case number keeps them apart.
        name += alnum ? *p : '_';
      }
      return name + "_size" + std::to_string(std::get<1>(info.param));
    });

TEST(GetVersionExSizeTest, OtherSizesAndNullFail) {
  ScopedEnv winver("KIVOR_SIM_WINVER", "6.1");
  EXPECT_EQ(GetVersionExA(nullptr), 0);
  // One byte either side of the two accepted sizes, 148 and 156, plus both extremes: the size must
  // match exactly, not just be large enough.
  for (DWORD size : {0u, 147u, 149u, 155u, 157u, 4096u}) {
    SCOPED_TRACE(size);
    OSVERSIONINFOEXA record;
    std::memset(&record, 0xCC, sizeof(record));
    record.dwOSVersionInfoSize = size;
    EXPECT_EQ(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&record)), 0);
    EXPECT_EQ(record.dwMajorVersion, 0xCCCCCCCCu)
        << "a refused record was written";
  }
}

}  // namespace
}  // namespace kqtest
