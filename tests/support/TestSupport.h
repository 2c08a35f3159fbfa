// Helpers shared by the tests of both builds: environment, temporary files,
// and reading back what the agent stand-ins wrote (log records, messages).
#ifndef KIVORQUARN_TESTS_SUPPORT_TESTSUPPORT_H_
#define KIVORQUARN_TESTS_SUPPORT_TESTSUPPORT_H_

#include <gmock/gmock.h>

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace kqtest {

// Sets (value non-null) or removes (null) a variable of the process
// environment, where the agent libraries of both targets read it.
void SetEnv(const char* name, const char* value);

// Sets a variable for the lifetime of the object and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::string m_old;
  bool m_hadOld;
};

// Directory of the running test executable, '/'-separated, no trailing '/'.
std::string AppDir();
// The application directory the module sees: KVR_APP_DIR when a test set
// it, else AppDir().
std::string ModuleAppDir();
// A path that no other test process uses: <working dir>/kqtest-<pid>-<name>.
std::string TempPath(const std::string& name);
std::string ReadFile(const std::string& path);  // "" when missing
void WriteFile(const std::string& path, const std::string& content);
void RemoveFile(const std::string& path);

// One record of the stand-in logger:
// "YYYY-MM-DD HH:MM:SS.mmm [L] WHERE TEXT".
struct LogRecord {
  std::string time;  // "YYYY-MM-DD HH:MM:SS.mmm"
  int level = -1;
  std::string where;  // "file:line" or "-"
  std::string text;
};

void PrintTo(const LogRecord& record, std::ostream* os);

// How a record was written: through `log`, which tags it with the caller's
// "file:line", or as a ready text (`WriteLogMessage`), tagged "-".
enum class Where { kSource, kReady };

// Matches a record of this level, kind and text: the one check of a log
// line, e.g. EXPECT_THAT(log_.Records(), Contains(Line(4, Where::kSource,
// "x"))).
::testing::Matcher<const LogRecord&> Line(int level, Where where,
                                          const std::string& text);

// Points KVR_LOG_FILE at a fresh file of its own and KVR_LOG_LEVEL at 4 for
// its lifetime, and reads the records back.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::string& path() const { return m_path; }
  std::string Raw() const;  // the file's bytes
  std::vector<LogRecord> Records() const;
  std::vector<std::string> Texts() const;  // the text of each record
  // Number of records whose text equals `text`.
  int Count(const std::string& text) const;
  // The levels of the records whose text equals `text`, in order.
  std::vector<int> Levels(const std::string& text) const;
  void Clear();  // empties the file

 private:
  std::string m_path;
  ScopedEnv m_file;
  ScopedEnv m_level;
};

// One line of the stand-in network library: {"type":"TYPE","body":BODY}.
struct NetMessage {
  std::string type;
  std::string body;
};

// Points KIVOR_NET_OUT at a fresh file of its own for its lifetime.
class NetCapture {
 public:
  NetCapture();
  ~NetCapture();
  NetCapture(const NetCapture&) = delete;
  NetCapture& operator=(const NetCapture&) = delete;

  const std::string& path() const { return m_path; }
  std::vector<std::string> Lines() const;
  std::vector<NetMessage> Messages() const;

 private:
  std::string m_path;
  ScopedEnv m_out;
};

// One report that reached the host's error-code function, with the number
// of messages the server had been sent when it arrived (0 without a
// NetCapture).
struct ErrorReport {
  std::string text;
  size_t messages_before;
};

// Registers itself as the host's error-code function for its lifetime and
// keeps every report. `install` puts a function in place (null removes it):
// the module's own slot for unit tests, the manager's exported setter for a
// host. Reports may arrive on several threads at once; the list is guarded.
// One at a time per process.
class ErrorCodes {
 public:
  using Function = bool (*)(const std::string&);
  using Installer = void (*)(Function);

  explicit ErrorCodes(Installer install, const NetCapture* net = nullptr);
  ~ErrorCodes();
  ErrorCodes(const ErrorCodes&) = delete;
  ErrorCodes& operator=(const ErrorCodes&) = delete;

  static std::vector<ErrorReport> Reports();
  static std::vector<std::string> Texts();
  static void Clear();

 private:
  static bool Record(const std::string& text);

  Installer m_install;
};

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_SUPPORT_TESTSUPPORT_H_
