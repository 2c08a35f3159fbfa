// Asks the real version call (no test source) and checks the platform
// answer and the driver folder against the version table:
//   winver_probe <MAJOR.MINOR> <supported 0|1> <release folder or ->
// Run under Wine with a Version setting per executable; prints what it saw.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/OsVersion.h"
#include "engine/QuarnInstaller.h"
#include "settings/QuarnConfig.h"
#include "tests/engine/InstallerTestUtil.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MAJOR.MINOR SUPPORTED RELEASE\n", argv[0]);
    return 2;
  }
  const std::string want_version = argv[1];
  const bool want_supported = std::strcmp(argv[2], "1") == 0;
  const std::string want_release =
      std::strcmp(argv[3], "-") == 0 ? "" : argv[3];

  OSVERSIONINFOEXA info;
  if (!QueryOsVersion(&info)) {
    std::printf("the version call failed\n");
    return 1;
  }
  const std::string version = std::to_string(info.dwMajorVersion) + "." +
                              std::to_string(info.dwMinorVersion);
  const bool supported =
      CSingleton<CQuarnConfig>::NewInstance()->IsPlatformSupported();
  std::string release;
  const bool os_ok = GetOsVersion(release);
  CQuarnInstaller* installer = CSingleton<CQuarnInstaller>::NewInstance();
  const std::string driver = CQuarnInstallerTestPeer::DriverPath(installer, 2);

  std::printf(
      "reports %s (platform %u), supported %d, release \"%s\", driver \"%s\"\n",
      version.c_str(), static_cast<unsigned>(info.dwPlatformId), supported,
      release.c_str(), driver.c_str());

  bool ok = version == want_version && info.dwPlatformId == 2 && os_ok &&
            supported == want_supported && release == want_release;
  if (want_release.empty()) {
    ok = ok && driver.empty();
  } else {
    ok =
        ok && driver.find("/quarn/" + want_release + "/x") != std::string::npos;
  }
  std::printf("%s\n", ok ? "as the table says" : "NOT as the table says");
  return ok ? 0 : 1;
}
