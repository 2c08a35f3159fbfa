// The place rows: the program's folder, folders and files, the library
// loader and the system's word size. The folders and files they need are
// made in a scratch folder of the system's temporary folder, and removed.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "Rows.h"
#include "Self.h"
#include "kivorQuarn/host/kvrUtil.h"

namespace agentcheck {

namespace {

namespace fs = std::filesystem;

// A name the agent's configuration library exports: one of those the module
// imports from it, as the module's compiler spells it.
const char kExportedName[] = "_ZN12CKivorConfig22WafRuleRefreshInMinuteEv";
const char kMissingName[] = "kq_agentcheck_no_such_name";

// A folder of its own below the system's temporary folder, holding
// quarn/quarn-user.dll (an empty file, never loaded); gone with the object.
class Scratch {
 public:
  Scratch() {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) return;
    std::random_device random;
    m_root = temp / ("kq-agentcheck-" + std::to_string(random()));
    m_file = m_root / "quarn" / "quarn-user.dll";
    if (!fs::create_directories(m_root / "quarn", error)) return;
    std::ofstream(m_file.string()) << "not a library\n";
    m_bMade = fs::is_regular_file(m_file, error);
  }
  ~Scratch() {
    std::error_code error;
    if (!m_root.empty()) fs::remove_all(m_root, error);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool Made() const { return m_bMade; }
  // '/'-separated, as the agent's own paths are.
  std::string Root() const { return m_root.generic_string(); }
  std::string File() const { return m_file.generic_string(); }

 private:
  fs::path m_root;
  fs::path m_file;
  bool m_bMade = false;
};

bool SamePlace(const std::string& a, const fs::path& b) {
  std::error_code error;
  return !a.empty() && fs::equivalent(fs::path(a), b, error) && !error;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

const char* TrueFalse(bool b) { return b ? "true" : "false"; }

}  // namespace

Outcome CheckAppDir(const Options&) {
  const fs::path folder = fs::path(ExecutablePath()).parent_path();
  const std::string app = kvr::CToolUtil::GetApplicationDirPath();
  const std::string current = kvr::CDirCom::currentAppPath();
  std::string seen = "GetApplicationDirPath() " + Quoted(app);
  seen += current == app ? ", currentAppPath() the same"
                         : ", currentAppPath() " + Quoted(current);
  seen += "; the program is in " + Quoted(folder.string());
  return Outcome::If(SamePlace(app, folder) && SamePlace(current, folder),
                     seen);
}

Outcome CheckDirectories(const Options&) {
  Scratch scratch;
  if (!scratch.Made()) return Outcome::NotChecked("no scratch folder");
  kvr::CDirCom dir(scratch.Root());
  const bool entered = dir.cd("quarn");
  const std::string path = dir.absoluteFilePath("quarn-user.dll");
  kvr::CDirCom elsewhere(scratch.Root());
  const bool enteredMissing = elsewhere.cd("missing");
  const bool named = SamePlace(path, fs::path(scratch.File()));
  return Outcome::If(entered && named && !enteredMissing,
                     std::string("cd(\"quarn\") ") + TrueFalse(entered) +
                         ", then absoluteFilePath(\"quarn-user.dll\") " +
                         Quoted(path) + (named ? "" : ", not that file") +
                         "; cd(\"missing\") " + TrueFalse(enteredMissing));
}

Outcome CheckIsFile(const Options&) {
  Scratch scratch;
  if (!scratch.Made()) return Outcome::NotChecked("no scratch folder");
  const bool file = kvr::CFileUtil::IsFile(scratch.File());
  const bool folder = kvr::CFileUtil::IsFile(scratch.Root());
  const bool missing = kvr::CFileUtil::IsFile(scratch.Root() + "/missing");
  return Outcome::If(file && !folder && !missing,
                     std::string("a file ") + TrueFalse(file) + ", a folder " +
                         TrueFalse(folder) + ", a missing name " +
                         TrueFalse(missing));
}

Outcome CheckLoader(const Options&) {
  // The agent's own configuration library, which this program has loaded
  // already: loading it again runs nothing of it.
  const fs::path loaded(LoadedLibraryPath(kConfigLibrary));
  if (loaded.empty()) {
    return Outcome::NotChecked(std::string("no ") + kConfigLibrary + " loaded");
  }
  kvr::CDirCom dir(loaded.parent_path().string());
  const std::string path = dir.absoluteFilePath(kConfigLibrary);
  kvr::CLibLoader loader(path.c_str());
  const bool loadedOk = loader.load();
  const bool isLoaded = loader.isload();
  const bool found = loadedOk && loader.resolve(kExportedName) != nullptr;
  const bool missing = loadedOk && loader.resolve(kMissingName) == nullptr;
  const bool unloaded = loadedOk && loader.unload();
  const bool isLoadedAfter = loader.isload();
  std::string seen = Quoted(path) + ": load() " + TrueFalse(loadedOk) +
                     ", isload() " + TrueFalse(isLoaded);
  if (loadedOk) {
    seen +=
        std::string(", resolve() ") + (found ? "found" : "did not find") + " " +
        kExportedName + ", " +
        (missing ? "null for a missing name" : "not null for a missing name") +
        ", unload() " + TrueFalse(unloaded) + ", isload() then " +
        TrueFalse(isLoadedAfter);
  }
  return Outcome::If(
      loadedOk && isLoaded && found && missing && unloaded && !isLoadedAfter,
      seen);
}

Outcome CheckLoaderError(const Options&) {
  Scratch scratch;
  if (!scratch.Made()) return Outcome::NotChecked("no scratch folder");
  const std::string path = scratch.Root() + "/no-such-library.dll";
  kvr::CLibLoader loader(path.c_str());
  const bool loaded = loader.load();
  const char* error = loader.error();
  const std::string text = error != nullptr ? error : "";
  return Outcome::If(!loaded && !text.empty(),
                     std::string("load() of a missing library ") +
                         TrueFalse(loaded) + ", error() " +
                         (error != nullptr ? Quoted(text) : "null"));
}

Outcome CheckX64(const Options&) {
  const bool library = kvr::CToolUtil::IsX64System();
  const bool system = Is64BitSystem();
  return Outcome::If(library == system,
                     std::string("IsX64System() ") + TrueFalse(library) +
                         ", the system " + (system ? "64-bit" : "32-bit"));
}

}  // namespace agentcheck
