// The logger: one record per call, appended to KVR_LOG_FILE (or standard
// error) under one lock, so that records of several threads never mix. The
// edge flavour (KVR_AGENT_EDGE) takes about a millisecond per record, inside
// that lock, as a logger that writes each record through to a slow disk
// would: a thread that logs waits for every other one that does.

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kivorQuarn/host/kvrUtil.h"
#include "kvrUtil/AppendFile.h"
#include "kvrUtil/Env.h"
#include "kvrUtil/SysTime.h"

namespace kvr {

namespace {

const int kDefaultLevel = 4;

#if defined(KVR_AGENT_EDGE)
const auto kRecordTime = std::chrono::milliseconds(1);
#else
const auto kRecordTime = std::chrono::milliseconds(0);
#endif

// Lives to the end of the process: destructors of other libraries still log
// while this one's statics would be gone.
struct LogState {
  std::mutex mutex;
  std::unique_ptr<os::AppendFile> file;
  std::string filePath;
};

LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

int ConfiguredLevel() {
  std::string value;
  if (!os::GetEnv("KVR_LOG_LEVEL", &value)) return kDefaultLevel;
  bool ok = false;
  long long level = CStringUtil::StringToInt(value, &ok, 10);
  if (!ok || level < INT_MIN || level > INT_MAX) return kDefaultLevel;
  return static_cast<int>(level);
}

bool Enabled(int level) { return level <= ConfiguredLevel(); }

// The caller's file without its directories; the module is built on both
// systems, so either separator may appear.
const char* BaseName(const char* path) {
  if (path == nullptr) return "?";
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

void WriteRecord(int level, const std::string& where, const char* text,
                 size_t size) {
  os::LocalStamp t = os::NowLocal();
  char head[96];
  std::snprintf(head, sizeof(head), "%04d-%02d-%02d %02d:%02d:%02d.%03d [%d] ",
                t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond, level);
  std::string record(head);
  record += where;
  record += ' ';
  record.append(text, size);
  record += '\n';

  const std::string path = os::EnvOrEmpty("KVR_LOG_FILE");
  LogState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (kRecordTime.count() > 0) std::this_thread::sleep_for(kRecordTime);
  if (path.empty()) {
    state.file.reset();
    state.filePath.clear();
    std::fwrite(record.data(), 1, record.size(), stderr);
    std::fflush(stderr);
    return;
  }
  if (state.file == nullptr || path != state.filePath ||
      !state.file->StillAtPath()) {
    state.file.reset(os::AppendFile::Open(path));
    state.filePath = state.file != nullptr ? path : std::string();
  }
  // A log that cannot be written has nowhere to report it; the record is
  // dropped and the next one tries to open the file again.
  if (state.file != nullptr &&
      !state.file->Append(record.data(), record.size())) {
    state.file.reset();
    state.filePath.clear();
  }
}

}  // namespace

CLogMessage::CLogMessage() {}

CLogMessage* CLogMessage::GetInstance() {
  static CLogMessage* instance = new CLogMessage;
  return instance;
}

void CLogMessage::log(KvrLogLevel level, const char* file, int line,
                      const char* format, ...) {
  if (!Enabled(level)) return;
  if (format == nullptr) format = "";
  std::string text;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  if (n >= 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  } else {
    text = format;  // a broken format still leaves a trace of the call
  }
  va_end(again);
  va_end(args);
  WriteRecord(level, std::string(BaseName(file)) + ":" + std::to_string(line),
              text.data(), text.size());
}

void CLogMessage::WriteLogMessage(const std::string& text, KvrLogLevel level) {
  if (!Enabled(level)) return;
  WriteRecord(level, "-", text.c_str(), std::strlen(text.c_str()));
}

}  // namespace kvr
