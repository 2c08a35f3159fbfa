// CLibLoader over a small library of the tests' own, a missing file and a
// file that is no library.
#include <gtest/gtest.h>

#include <string>

#include "kivorQuarn/host/kvrUtil.h"
#include "tests/support/TestSupport.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kqtest {
namespace {

typedef int (*AnswerFn)(void);

std::string FixturePath() { return AppDir() + "/" + KQ_LOADER_FIXTURE; }

// Whether the process still holds the fixture library, asked of the system
// without taking a reference of its own.
bool FixtureIsLoaded() {
#if defined(_WIN32)
  return GetModuleHandleA(KQ_LOADER_FIXTURE) != nullptr;
#else
  // RTLD_NOLOAD finds the library only if it is already loaded, but a hit still adds a reference.
  // The dlclose below gives it back; otherwise this check would itself keep the fixture loaded.
  void* handle = dlopen(FixturePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
#endif
}

TEST(LibLoaderTest, LoadResolveUnload) {
  // Constructing the loader only names the file; nothing is loaded until load() is called.
  kvr::CLibLoader loader(FixturePath().c_str());
  EXPECT_FALSE(loader.isload());
  EXPECT_STREQ(loader.error(), "");
  ASSERT_TRUE(loader.load()) << loader.error();
  EXPECT_TRUE(loader.isload());
  // The repeated load must succeed without taking another system reference, since the single
  // unload below has to free the library.
  EXPECT_TRUE(loader.load()) << "a second load of a loaded library";
  EXPECT_STREQ(loader.error(), "");

  AnswerFn answer =
      reinterpret_cast<AnswerFn>(loader.resolve("KvrLoaderFixtureAnswer"));
  ASSERT_NE(answer, nullptr) << loader.error();
  EXPECT_EQ(answer(), 42);

  EXPECT_EQ(loader.resolve("NoSuchFunction"), nullptr);
  EXPECT_STRNE(loader.error(), "");

  // The function pointer in answer dangles from here on and must not be called again.
  EXPECT_TRUE(loader.unload());
  EXPECT_FALSE(loader.isload());
  EXPECT_FALSE(FixtureIsLoaded()) << "one load, yet two references";
  // With nothing loaded, unload answers false and resolve gives null with an error text, even for
  // a name that resolved before.
  EXPECT_FALSE(loader.unload());
  EXPECT_EQ(loader.resolve("KvrLoaderFixtureAnswer"), nullptr);
  EXPECT_STRNE(loader.error(), "");
}

TEST(LibLoaderTest, DestructorUnloads) {
  {
    // The inner scope ends the loader without an explicit unload, so the check after it sees the
    // destructor's work alone.
    kvr::CLibLoader loader(FixturePath().c_str());
    ASSERT_TRUE(loader.load()) << loader.error();
    EXPECT_TRUE(FixtureIsLoaded());
  }
  EXPECT_FALSE(FixtureIsLoaded());
}

TEST(LibLoaderTest, FilesThatDoNotLoadFailWithTheSystemsText) {
  const std::string notALibrary = TempPath("not-a-library.dll");
  WriteFile(notALibrary, "this is no library\n");
  // Three ways to fail: no file at all, a file with the wrong content, and a directory.
  const std::string paths[] = {AppDir() + "/no-such-library.dll", notALibrary,
                               AppDir()};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    kvr::CLibLoader loader(path.c_str());
    EXPECT_FALSE(loader.load());
    EXPECT_FALSE(loader.isload());
    EXPECT_STRNE(loader.error(), "");
    const std::string text = loader.error();
    // System messages may end in a line break, which the loader has to strip. Emptiness is tested
    // first because back() on an empty string is undefined, and the failed expectation above would
    // not stop the test.
    EXPECT_TRUE(text.empty() || (text.back() != '\n' && text.back() != '\r'))
        << text;
    EXPECT_EQ(loader.resolve("KvrLoaderFixtureAnswer"), nullptr);
    EXPECT_FALSE(loader.unload());
  }
  RemoveFile(notALibrary);
}

}  // namespace
}  // namespace kqtest
