// A version source for tests: plays any Windows release in both builds.
#ifndef KIVORQUARN_TESTS_SETTINGS_FAKEOSVERSION_H_
#define KIVORQUARN_TESTS_SETTINGS_FAKEOSVERSION_H_

#include <atomic>

#include "common/OsVersion.h"

namespace kqtest {

// The answer the fake gives to a version query; with fails set, the numbers are ignored.
struct FakeVersion {
  bool fails;
  unsigned platform;
  unsigned major;
  unsigned minor;
};

// Installs itself as the version source for its lifetime.
class FakeOsVersion {
 public:
  explicit FakeOsVersion(FakeVersion version) {
    Set(version);
    // Installed after Set, so the first query already sees the requested version.
    SetOsVersionSourceForTesting(&Query);
  }
  ~FakeOsVersion() { SetOsVersionSourceForTesting(nullptr); }
  FakeOsVersion(const FakeOsVersion&) = delete;
  FakeOsVersion& operator=(const FakeOsVersion&) = delete;

  static void Set(FakeVersion version) {
    fails_ = version.fails;
    platform_ = version.platform;
    major_ = version.major;
    minor_ = version.minor;
  }
  static int calls() { return calls_; }

 private:
  // A failing query is counted too and leaves the record untouched.
  static BOOL Query(OSVERSIONINFOEXA* info) {
    ++calls_;
    if (fails_) return 0;
    info->dwPlatformId = platform_;
    info->dwMajorVersion = major_;
    info->dwMinorVersion = minor_;
    return 1;
  }

  // Static because the source is a plain function with no object to reach. Each field is atomic on
  // its own, but Set is not one step, so call it while no query is running.
  static inline std::atomic<bool> fails_{false};
  static inline std::atomic<unsigned> platform_{2};
  static inline std::atomic<unsigned> major_{6};
  static inline std::atomic<unsigned> minor_{1};
  // Not reset between instances; compare two readings rather than expect an absolute count.
  static inline std::atomic<int> calls_{0};
};

inline FakeVersion NtVersion(unsigned major, unsigned minor) {
  return FakeVersion{false, 2, major, minor};
}

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_SETTINGS_FAKEOSVERSION_H_
