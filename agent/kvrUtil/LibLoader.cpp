// CLibLoader: one shared library by full path.
//
// One lock of the library guards the members of every loader. It is not held
// while a library loads or unloads, since that runs the library's own
// initialisation, which may well use a loader too.

#include <mutex>

#include "kivorQuarn/host/kvrUtil.h"
#include "kvrUtil/DynLib.h"

namespace kvr {

namespace {

std::mutex& LoaderMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

}  // namespace

CLibLoader::CLibLoader(const char* path)
    : m_strPath(path != nullptr ? path : ""), m_hHandle(nullptr) {}

CLibLoader::~CLibLoader() { unload(); }

bool CLibLoader::load() {
  {
    std::lock_guard<std::mutex> guard(LoaderMutex());
    if (m_hHandle != nullptr) return true;
  }
  std::string error;
  void* library = os::OpenLibrary(m_strPath, &error);
  std::lock_guard<std::mutex> guard(LoaderMutex());
  if (library == nullptr) {
    m_strError = error;
    return false;
  }
  if (m_hHandle != nullptr) {
    // Another thread loaded it meanwhile; dropping the second reference
    // leaves the library loaded once.
    os::CloseLibrary(library, &error);
    return true;
  }
  m_hHandle = library;
  return true;
}

bool CLibLoader::isload() {
  std::lock_guard<std::mutex> guard(LoaderMutex());
  return m_hHandle != nullptr;
}

void* CLibLoader::resolve(const char* name) {
  std::lock_guard<std::mutex> guard(LoaderMutex());
  if (m_hHandle == nullptr) {
    m_strError = "library not loaded: " + m_strPath;
    return nullptr;
  }
  if (name == nullptr) {
    m_strError = "no symbol name";
    return nullptr;
  }
  std::string error;
  void* symbol = os::FindSymbol(m_hHandle, name, &error);
  if (symbol == nullptr) m_strError = error;
  return symbol;
}

bool CLibLoader::unload() {
  void* library = nullptr;
  {
    std::lock_guard<std::mutex> guard(LoaderMutex());
    library = m_hHandle;
    m_hHandle = nullptr;
  }
  if (library == nullptr) return false;
  std::string error;
  if (os::CloseLibrary(library, &error)) return true;
  std::lock_guard<std::mutex> guard(LoaderMutex());
  m_strError = error;
  return false;
}

const char* CLibLoader::error() {
  std::lock_guard<std::mutex> guard(LoaderMutex());
  return m_strError.c_str();
}

}  // namespace kvr
