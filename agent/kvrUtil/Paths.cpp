// Path helpers: the application directory, directory walking, file tests.

#include "kivorQuarn/host/kvrUtil.h"
#include "kvrUtil/Env.h"
#include "kvrUtil/System.h"

namespace kvr {

std::string CToolUtil::GetApplicationDirPath() {
  // A test points the module at another application directory (another
  // engine library, none, no driver files) without an executable of its
  // own for each.
  std::string dir;
  if (os::GetEnv("KVR_APP_DIR", &dir) && !dir.empty()) return dir;
  const std::string exe = os::ExecutablePath();
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return exe.substr(0, slash);
}

bool CToolUtil::IsX64System() { return os::Is64BitSystem(); }

CDirCom::CDirCom(const std::string& path) : m_strPath(path) {}

bool CDirCom::cd(const std::string& name) {
  const std::string target = absoluteFilePath(name);
  if (name.empty() || !os::IsDirectory(target)) return false;
  m_strPath = target;
  return true;
}

std::string CDirCom::absoluteFilePath(const std::string& name) const {
  return m_strPath + "/" + name;
}

std::string CDirCom::currentAppPath() {
  return CToolUtil::GetApplicationDirPath();
}

bool CFileUtil::IsFile(const std::string& path) {
  return os::IsRegularFile(path);
}

}  // namespace kvr
