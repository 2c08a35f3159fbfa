// The agent's utility library kvrUtil, as far as the module relies on it.
//
// The module only calls these classes; their implementation is the agent's,
// built from the agent's own headers. Every member declared here is one the
// agent's library exports, and no other: a call of anything else would be
// an import that the agent's library lacks, and Windows would refuse to load
// the module. What the stand-in library offers beyond this for tests lives
// in its own headers (agent/kvrUtil/), which the module never includes.
// Everything here is safe to call from several threads at once.
#ifndef KIVORQUARN_HOST_KVRUTIL_H_
#define KIVORQUARN_HOST_KVRUTIL_H_

#include <string>
#include <vector>

// The agent's header stands on its own: it includes nothing of the module.
#if defined(_WIN32)
#if defined(KVRUTIL_BUILD)
#define KVRUTIL_API __declspec(dllexport)
#else
#define KVRUTIL_API __declspec(dllimport)
#endif
#else
#define KVRUTIL_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define KVR_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KVR_PRINTF_FORMAT(fmt, args)
#endif

// For clang's thread-safety analysis: the locks below are capabilities and
// their guards scoped capabilities. Other compilers see nothing, and no
// attribute changes a layout. The analysis takes a lock as not re-entrant.
#if defined(__clang__)
#define KVR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KVR_THREAD_ANNOTATION(x)
#endif

namespace kvr {

// Log levels are passed as plain numbers: 2 failures, 3 state changes and
// refusals, 4 traces. A record is written when its level is at most the
// logger's configured level.
typedef int KvrLogLevel;

class KVRUTIL_API CLogMessage {
 public:
  static CLogMessage* GetInstance();

  // One printf-style record tagged with the caller's source file and line.
  void log(KvrLogLevel level, const char* file, int line, const char* format,
           ...) KVR_PRINTF_FORMAT(5, 6);
  // One record holding `text` as it is (up to its first NUL).
  void WriteLogMessage(const std::string& text, KvrLogLevel level);

 private:
  CLogMessage();
  CLogMessage(const CLogMessage&) = delete;
  CLogMessage& operator=(const CLogMessage&) = delete;
};

// Re-entrant mutex: the thread that holds it may lock it again. It is locked
// only through its scoped guard.
class KVRUTIL_API KVR_THREAD_ANNOTATION(capability("mutex")) CMutexUtil {
 public:
  CMutexUtil();
  ~CMutexUtil();

 private:
  friend class CMutexLockUtil;
  CMutexUtil(const CMutexUtil&) = delete;
  CMutexUtil& operator=(const CMutexUtil&) = delete;
  struct Impl;
  Impl* m_pImpl;
};

class KVRUTIL_API KVR_THREAD_ANNOTATION(scoped_lockable) CMutexLockUtil {
 public:
  explicit CMutexLockUtil(CMutexUtil* mutex)
      KVR_THREAD_ANNOTATION(acquire_capability(mutex));
  ~CMutexLockUtil() KVR_THREAD_ANNOTATION(release_capability());

 private:
  CMutexLockUtil(const CMutexLockUtil&) = delete;
  CMutexLockUtil& operator=(const CMutexLockUtil&) = delete;
  CMutexUtil* m_pMutex;
};

// Read-write lock, not re-entrant; locked only through its scoped guards.
class KVRUTIL_API KVR_THREAD_ANNOTATION(capability("mutex"))
    CReadWriteLockUtil {
 public:
  CReadWriteLockUtil();
  ~CReadWriteLockUtil();

 private:
  friend class CReadLockUtil;
  friend class CWriteLockUtil;
  CReadWriteLockUtil(const CReadWriteLockUtil&) = delete;
  CReadWriteLockUtil& operator=(const CReadWriteLockUtil&) = delete;
  struct Impl;
  Impl* m_pImpl;
};

class KVRUTIL_API KVR_THREAD_ANNOTATION(scoped_lockable) CReadLockUtil {
 public:
  explicit CReadLockUtil(CReadWriteLockUtil* lock)
      KVR_THREAD_ANNOTATION(acquire_shared_capability(lock));
  ~CReadLockUtil() KVR_THREAD_ANNOTATION(release_capability());

 private:
  CReadLockUtil(const CReadLockUtil&) = delete;
  CReadLockUtil& operator=(const CReadLockUtil&) = delete;
  CReadWriteLockUtil* m_pLock;
};

class KVRUTIL_API KVR_THREAD_ANNOTATION(scoped_lockable) CWriteLockUtil {
 public:
  explicit CWriteLockUtil(CReadWriteLockUtil* lock)
      KVR_THREAD_ANNOTATION(acquire_capability(lock));
  ~CWriteLockUtil() KVR_THREAD_ANNOTATION(release_capability());

 private:
  CWriteLockUtil(const CWriteLockUtil&) = delete;
  CWriteLockUtil& operator=(const CWriteLockUtil&) = delete;
  CReadWriteLockUtil* m_pLock;
};

// Base class for objects that own periodic timers. The library calls
// timeEvent(id) once per period on a timer thread of its own, never on the
// thread that started the timer; that one thread serves every timer of the
// agent, so a timeEvent that waits holds up all of them. A copy owns no
// timers. A timer runs until its owner is destroyed: the destructor stops
// the object's timers and waits for a timeEvent of this object that is
// running on the timer thread. It runs after the derived object's own
// destructor and members are gone, so an owner whose timeEvent uses its
// members shuts its ticks out itself before that.
//
// The layout is the agent's: timeEvent is the one virtual member, in the
// first slot of the table, and the destructor is not virtual, so the agent's
// timer thread finds timeEvent where it looks for it. An owner is destroyed
// as what it is, never deleted through a CTimerEvent pointer.
class KVRUTIL_API CTimerEvent {
 public:
  CTimerEvent();
  CTimerEvent(const CTimerEvent& other);
  CTimerEvent& operator=(const CTimerEvent& other);
  ~CTimerEvent();

 protected:
  // Starts a periodic timer of `milliseconds` and returns its id: nonzero and
  // unique in the process. A period of 0 never fires.
  int startTimer(unsigned long long milliseconds);
  virtual void timeEvent(int id);
};

class KVRUTIL_API CStringUtil {
 public:
  // Formats into `out` (replacing its content); false on a format error.
  static bool strprintf(std::string& out, const char* format, ...)
      KVR_PRINTF_FORMAT(2, 3);
  // Whole-text number parsing. Blanks around the number and a leading sign
  // are accepted ("-" not for StringToUInt); anything else, an empty text or
  // a value out of range sets *ok to false and returns 0. `ok` may be null.
  static long long StringToInt(const std::string& text, bool* ok, int base);
  static unsigned long long StringToUInt(const std::string& text, bool* ok,
                                         int base);
  // Splits `text` at each occurrence of `separator`. With `skipEmpty` false
  // the empty parts are kept ("a||b" gives "a", "", "b").
  static std::vector<std::string> stringSplit(const std::string& text,
                                              const std::string& separator,
                                              bool skipEmpty);
  // Local code page to UTF-8.
  static std::string s2s_utf8(const std::string& text);
};

class KVRUTIL_API CTimeUtil {
 public:
  // The current local time.
  static CTimeUtil GetCurrentDataTime();
  // strftime-style formatting, e.g. "%Y-%m-%d %H:%M:%S".
  std::string ToString(const std::string& format);

 private:
  explicit CTimeUtil(long long t) : m_tTime(t) {}
  long long m_tTime;
};

class KVRUTIL_API CToolUtil {
 public:
  // Directory of the host executable, '/'-separated, no trailing separator.
  static std::string GetApplicationDirPath();
  // Whether the operating system is 64-bit (the module itself is 32-bit).
  static bool IsX64System();
};

class KVRUTIL_API CDirCom {
 public:
  explicit CDirCom(const std::string& path);
  // Enters the subdirectory `name` when it exists; otherwise stays put and
  // answers false.
  bool cd(const std::string& name);
  std::string absoluteFilePath(const std::string& name) const;
  static std::string currentAppPath();

 private:
  std::string m_strPath;
};

class KVRUTIL_API CFileUtil {
 public:
  // True when `path` names an existing regular file.
  static bool IsFile(const std::string& path);
};

// Loads one shared library by full path.
class KVRUTIL_API CLibLoader {
 public:
  explicit CLibLoader(const char* path);
  ~CLibLoader();
  bool load();
  bool isload();
  void* resolve(const char* name);
  bool unload();
  // The system's text for the last failure; empty when there was none.
  const char* error();

 private:
  CLibLoader(const CLibLoader&) = delete;
  CLibLoader& operator=(const CLibLoader&) = delete;
  std::string m_strPath;
  std::string m_strError;
  void* m_hHandle;
};

}  // namespace kvr

#endif  // KIVORQUARN_HOST_KVRUTIL_H_
