// Planted fault: a CLibLoader whose error() is empty after every failure.
// Loading, resolving and unloading are sound.
#include "kivorQuarn/host/kvrUtil.h"
#include "kvrUtil/DynLib.h"

namespace kvr {

CLibLoader::CLibLoader(const char* path)
    : m_strPath(path != nullptr ? path : ""), m_hHandle(nullptr) {}

CLibLoader::~CLibLoader() { unload(); }

bool CLibLoader::load() {
  if (m_hHandle != nullptr) return true;
  std::string ignored;
  m_hHandle = os::OpenLibrary(m_strPath, &ignored);
  return m_hHandle != nullptr;
}

bool CLibLoader::isload() { return m_hHandle != nullptr; }

void* CLibLoader::resolve(const char* name) {
  if (m_hHandle == nullptr || name == nullptr) return nullptr;
  std::string ignored;
  return os::FindSymbol(m_hHandle, name, &ignored);
}

bool CLibLoader::unload() {
  if (m_hHandle == nullptr) return false;
  void* library = m_hHandle;
  m_hHandle = nullptr;
  std::string ignored;
  return os::CloseLibrary(library, &ignored);
}

const char* CLibLoader::error() { return ""; }

}  // namespace kvr
