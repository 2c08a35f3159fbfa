// The agent's utility library kvrUtil, as far as the module calls it.
//
// The module only calls these classes; their implementation is the agent's,
// built from the agent's own headers. Every member declared here is one the
// agent's library exports, and no other: a call of anything else would be
// an import that the agent's library lacks, and Windows would refuse to load
// the module. The comments below say what the agent's contract promises and
// no more; what the module relies on beyond it, and where, is the table
// "What the module relies on" of docs/integrating.md, which
// kivorQuarn-agentcheck checks beside the agent's libraries. The stand-in
// library's own design, and what it offers tests beyond this, are in
// agent/README.md and its own headers, which the module never includes.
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
// refusals, 4 traces.
typedef int KvrLogLevel;

class KVRUTIL_API CLogMessage {
 public:
  // The process-wide logger.
  static CLogMessage* GetInstance();

  // One printf-style record tagged with the caller's source file and line.
  void log(KvrLogLevel level, const char* file, int line, const char* format,
           ...) KVR_PRINTF_FORMAT(5, 6);
  // One record of a ready text.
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

// Read-write lock: CReadLockUtil holds it shared, CWriteLockUtil exclusive.
// Nothing promises that a holder may lock it again. Locked only through its
// scoped guards.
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
// timeEvent(id) with a timer's id once per period, on a thread of the
// library's own, not on the thread that started the timer. The design of
// the library's timer threads is the agent's: how many there are, whether
// ticks of different timers overlap, what startTimer does while a tick
// runs, what the destructor does with a tick of its owner that runs (it
// runs after the derived object's own destructor and members are gone).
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
  // Starts a periodic timer of `milliseconds` and returns its nonzero id.
  int startTimer(unsigned long long milliseconds);
  virtual void timeEvent(int id);
};

class KVRUTIL_API CStringUtil {
 public:
  // printf-style formatting into `out`.
  static bool strprintf(std::string& out, const char* format, ...)
      KVR_PRINTF_FORMAT(2, 3);
  // Number parsing: *ok is set to false when the text is no number.
  static long long StringToInt(const std::string& text, bool* ok, int base);
  static unsigned long long StringToUInt(const std::string& text, bool* ok,
                                         int base);
  // Splits `text` at each occurrence of `separator`.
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
  // Directory of the host executable.
  static std::string GetApplicationDirPath();
  // Whether the operating system is 64-bit (the module itself is 32-bit).
  static bool IsX64System();
};

class KVRUTIL_API CDirCom {
 public:
  explicit CDirCom(const std::string& path);
  // Enters the subdirectory `name`; answers whether it did.
  bool cd(const std::string& name);
  std::string absoluteFilePath(const std::string& name) const;
  static std::string currentAppPath();

 private:
  std::string m_strPath;
};

class KVRUTIL_API CFileUtil {
 public:
  // Whether `path` names a file.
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
  // The text of the last failure.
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
