/*
 * Gives tests a view of what the module logs, sends and reports. LogCapture and NetCapture point
 * an environment variable at a temporary file of this process and parse that file afresh on each
 * query, so an answer shows what has been written by then. ErrorCodes installs a callback instead,
 * which appends to a list shared by the whole process under a mutex and notes how many messages
 * the given NetCapture held at that moment. ScopedEnv puts the variables back when a capture ends,
 * and Line builds the matcher that log records are checked with.
 */
#include "tests/support/TestSupport.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/TestOs.h"

namespace kqtest {

namespace {

bool StartsWithTimestamp(const std::string& line) {
  // "YYYY-MM-DD HH:MM:SS.mmm [" : digits at fixed places.
  static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd [";
  // sizeof counts the terminating null: the shape is 25 characters, and the loop stops before the
  // null.
  if (line.size() < sizeof(kShape) - 1) return false;
  for (size_t i = 0; i + 1 < sizeof(kShape); ++i) {
    char want = kShape[i];
    char got = line[i];
    if (want == 'd' ? (got < '0' || got > '9') : got != want) return false;
  }
  return true;
}

// Cuts a record at fixed places: the time fills 0 to 22, '[' is at 24 and the level starts at 25.
// With "4] a.cpp:7 hi" from 25 on, close is 26, the tag starts at 28, the blank is at 35 and the
// text starts at 36. Later blanks belong to the text.
LogRecord ParseRecord(const std::string& rec) {
  LogRecord r;
  r.time = rec.substr(0, 23);
  size_t close = rec.find(']', 25);
  if (close == std::string::npos) return r;
  r.level = std::atoi(rec.substr(25, close - 25).c_str());
  size_t whereStart = close + 2;
  size_t space = rec.find(' ', whereStart);
  if (space == std::string::npos) {
    r.where = rec.substr(whereStart);
    return r;
  }
  r.where = rec.substr(whereStart, space - whereStart);
  r.text = rec.substr(space + 1);
  return r;
}

// Splits at '\n'; a trailing '\n' does not start an empty line.
std::vector<std::string> SplitLines(const std::string& data) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Empty lines in between are kept: "a\n\nb\n" gives "a", "" and "b".
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(data.substr(start));
      break;
    }
    lines.push_back(data.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

void SetEnv(const char* name, const char* value) { os::SetEnv(name, value); }

// GetEnv fills m_old while m_hadOld is being initialized, so the class must declare m_old before
// m_hadOld. The old value has to be read before SetEnv replaces it.
ScopedEnv::ScopedEnv(const char* name, const char* value)
    : m_name(name), m_hadOld(os::GetEnv(name, &m_old)) {
  SetEnv(name, value);
}

ScopedEnv::~ScopedEnv() {
  // Restores what the constructor found, so scopes on the same variable must end in reverse order.
  // A variable that was not set is removed, not left empty.
  SetEnv(m_name.c_str(), m_hadOld ? m_old.c_str() : nullptr);
}

std::string AppDir() { return os::ExecutableDir(); }

std::string ModuleAppDir() {
  std::string dir;
  // A variable set to an empty text counts as not set.
  if (os::GetEnv("KVR_APP_DIR", &dir) && !dir.empty()) return dir;
  return AppDir();
}

std::string TempPath(const std::string& name) {
  std::ostringstream out;
  // The process id keeps test processes in one folder apart: "log.txt" in process 42 becomes
  // kqtest-42-log.txt. Within one process the same name gives the same path.
  out << os::CurrentDir() << "/kqtest-" << os::ProcessId() << "-" << name;
  return out.str();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads like an empty one.
  if (!in) return std::string();
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void RemoveFile(const std::string& path) { std::remove(path.c_str()); }

void PrintTo(const LogRecord& record, std::ostream* os) {
  *os << "[" << record.level << "] " << record.where << " \"" << record.text
      << "\"";
}

namespace {

// "file:line": a name without blanks or colons, a colon, digits.
bool IsSourceTag(const std::string& where) {
  const size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == where.size())
    return false;
  // rfind found the last colon, so this also refuses an earlier one, as in "a:b:12"; "a.cpp:12"
  // passes.
  for (size_t i = 0; i < colon; ++i) {
    if (where[i] == ' ' || where[i] == ':' || where[i] == '/' ||
        where[i] == '\\') {
      return false;
    }
  }
  for (size_t i = colon + 1; i < where.size(); ++i) {
    // The cast matters: isdigit is undefined for a negative char.
    if (!std::isdigit(static_cast<unsigned char>(where[i]))) return false;
  }
  return true;
}

class LineMatcher : public ::testing::MatcherInterface<const LogRecord&> {
 public:
  LineMatcher(int level, Where where, const std::string& text)
      : m_level(level), m_where(where), m_text(text) {}

  bool MatchAndExplain(
      const LogRecord& record,
      ::testing::MatchResultListener* listener) const override {
    const bool whereOk = m_where == Where::kReady ? record.where == "-"
                                                  : IsSourceTag(record.where);
    // A different text is refused without a reason; the level and the tag are explained only for a
    // record whose text is right.
    if (record.text != m_text) return false;
    if (record.level != m_level) {
      *listener << "level " << record.level;
      return false;
    }
    if (!whereOk) {
      *listener << "tagged " << record.where;
      return false;
    }
    return true;
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "is [" << m_level << "] "
        << (m_where == Where::kReady ? "-" : "file:line") << " \"" << m_text
        << "\"";
  }
  void DescribeNegationTo(std::ostream* os) const override {
    *os << "is not ";
    DescribeTo(os);
  }

 private:
  int m_level;
  Where m_where;
  std::string m_text;
};

}  // namespace

::testing::Matcher<const LogRecord&> Line(int level, Where where,
                                          const std::string& text) {
  // The Matcher takes ownership of the new object.
  return ::testing::MakeMatcher(new LineMatcher(level, where, text));
}

// m_file takes its value from m_path, so the class must declare m_path first. Removing the file
// drops what an earlier capture under the same path may have left.
LogCapture::LogCapture()
    : m_path(TempPath("log.txt")),
      m_file("KVR_LOG_FILE", m_path.c_str()),
      m_level("KVR_LOG_LEVEL", "4") {
  RemoveFile(m_path);
}

LogCapture::~LogCapture() { RemoveFile(m_path); }

std::string LogCapture::Raw() const { return ReadFile(m_path); }

std::vector<LogRecord> LogCapture::Records() const {
  // A record whose text holds line feeds continues on the following lines.
  std::vector<LogRecord> records;
  std::string current;
  bool have = false;
  for (const std::string& line : SplitLines(Raw())) {
    // Lines before the first timestamp are dropped. A continuation line that itself has the
    // timestamp's shape starts a new record.
    if (StartsWithTimestamp(line)) {
      if (have) records.push_back(ParseRecord(current));
      current = line;
      have = true;
    } else if (have) {
      current += "\n" + line;
    }
  }
  // No further timestamp closes the last record, so it is added here.
  if (have) records.push_back(ParseRecord(current));
  return records;
}

std::vector<std::string> LogCapture::Texts() const {
  std::vector<std::string> texts;
  for (const LogRecord& r : Records()) texts.push_back(r.text);
  return texts;
}

int LogCapture::Count(const std::string& text) const {
  int n = 0;
  for (const LogRecord& r : Records()) {
    if (r.text == text) ++n;
  }
  return n;
}

std::vector<int> LogCapture::Levels(const std::string& text) const {
  std::vector<int> levels;
  for (const LogRecord& r : Records()) {
    if (r.text == text) levels.push_back(r.level);
  }
  return levels;
}

// Empties the file but leaves it in place, so a writer that has it open still writes to m_path.
void LogCapture::Clear() { WriteFile(m_path, ""); }

NetCapture::NetCapture()
    : m_path(TempPath("net.txt")), m_out("KIVOR_NET_OUT", m_path.c_str()) {
  RemoveFile(m_path);
}

NetCapture::~NetCapture() { RemoveFile(m_path); }

std::vector<std::string> NetCapture::Lines() const {
  return SplitLines(ReadFile(m_path));
}

std::vector<NetMessage> NetCapture::Messages() const {
  // Lines are exactly {"type":"TYPE","body":BODY}; TYPE holds no quote.
  static const std::string kHead = "{\"type\":\"";
  static const std::string kMid = "\",\"body\":";
  std::vector<NetMessage> messages;
  for (const std::string& line : Lines()) {
    NetMessage m;
    // As TYPE holds no quote, the first match ends it, even if BODY repeats the same text. In
    // {"type":"hi","body":{}} mid is 11 and the length 23, which leaves 23 - 11 - 9 - 1 = 2
    // characters of body.
    size_t mid = line.find(kMid);
    if (line.compare(0, kHead.size(), kHead) == 0 && mid != std::string::npos &&
        !line.empty() && line.back() == '}') {
      m.type = line.substr(kHead.size(), mid - kHead.size());
      m.body =
          line.substr(mid + kMid.size(), line.size() - mid - kMid.size() - 1);
    } else {
      m.body = line;  // malformed: kept whole so a test shows it
    }
    messages.push_back(m);
  }
  return messages;
}

namespace {

std::mutex& ErrorCodesMutex() {
  // Never deleted, so a report that arrives while the process exits still finds a valid mutex.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::vector<ErrorReport> g_errorReports;  // guarded by ErrorCodesMutex()
// Borrowed: the NetCapture must outlive the ErrorCodes that was given it.
const NetCapture* g_errorNet = nullptr;   // guarded by ErrorCodesMutex()

}  // namespace

// The list is cleared before the callback goes in, so no early report is lost. The inner block
// frees the mutex first: Record locks it too, and an installer that reported at once would hang.
// As the state is shared, a second instance would wipe the reports of the first.
ErrorCodes::ErrorCodes(Installer install, const NetCapture* net)
    : m_install(install) {
  {
    std::lock_guard<std::mutex> guard(ErrorCodesMutex());
    g_errorReports.clear();
    g_errorNet = net;
  }
  m_install(&Record);
}

ErrorCodes::~ErrorCodes() {
  // Uninstalls before taking the mutex, so a Record under way can finish. The reports stay until
  // Clear or the next instance.
  m_install(nullptr);
  std::lock_guard<std::mutex> guard(ErrorCodesMutex());
  g_errorNet = nullptr;
}

std::vector<ErrorReport> ErrorCodes::Reports() {
  std::lock_guard<std::mutex> guard(ErrorCodesMutex());
  return g_errorReports;
}

std::vector<std::string> ErrorCodes::Texts() {
  std::vector<std::string> texts;
  for (const ErrorReport& r : Reports()) texts.push_back(r.text);
  return texts;
}

void ErrorCodes::Clear() {
  std::lock_guard<std::mutex> guard(ErrorCodesMutex());
  g_errorReports.clear();
}

bool ErrorCodes::Record(const std::string& text) {
  // Held while the messages are counted as well, so the destructor cannot drop g_errorNet midway.
  // With two messages in the file the report carries 2, which shows what was sent before it.
  std::lock_guard<std::mutex> guard(ErrorCodesMutex());
  g_errorReports.push_back(
      {text, g_errorNet != nullptr ? g_errorNet->Messages().size() : 0});
  return true;
}

}  // namespace kqtest
