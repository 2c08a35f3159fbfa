// The stand-in logger: record format, level filter, whole records under
// concurrency, and where the records go.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kivorQuarn/host/kvrUtil.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

// Sends records through the single logger instance and compares what arrives, either as raw bytes
// or parsed into time, level, where and text. Both entry points are covered: log, which formats
// its arguments and names a source position, and WriteLogMessage, which takes finished text. The
// level and the destination come from KVR_LOG_LEVEL and KVR_LOG_FILE, which the tests change
// between records, so the logger has to notice a new value without being restarted.
kvr::CLogMessage* Logger() { return kvr::CLogMessage::GetInstance(); }

// Compares position by position with a shape in which 'd' stands for a digit and other characters
// stand for themselves. Only the form is checked, not the ranges: "0000-99-99 99:99:99.999"
// passes.
bool IsTimestamp(const std::string& time) {
  static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd";
  // sizeof counts the terminating NUL, so the required length is 23. The equal length also keeps
  // kShape[i] within the shape in the loop.
  if (time.size() != sizeof(kShape) - 1) return false;
  for (size_t i = 0; i < time.size(); ++i) {
    const bool digit = time[i] >= '0' && time[i] <= '9';
    if (kShape[i] == 'd' ? !digit : time[i] != kShape[i]) return false;
  }
  return true;
}

TEST(LoggerTest, LogRecordIsExactlyTimeLevelWhereText) {
  LogCapture capture;
  Logger()->log(3, "/src/engine/QuarnInstaller.cpp", 88, "value %d of %s", 7,
                "seven");
  const std::vector<LogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(IsTimestamp(records[0].time)) << records[0].time;
  // The clock value can't be predicted, so it is taken from the parsed record; the rest of the
  // line, its single newline included, must match exactly.
  EXPECT_EQ(capture.Raw(),
            records[0].time + " [3] QuarnInstaller.cpp:88 value 7 of seven\n");
}

TEST(LoggerTest, WhereIsTheBaseNameForEitherSeparator) {
  struct Case {
    const char* file;
    const char* where;
  };
  // The last separator of either kind decides: "src/mixed\c.cpp" gives c.cpp although a slash
  // comes earlier. A name with no separator stays whole.
  const Case cases[] = {
      {"/home/dev/src/a.cpp", "a.cpp:5"}, {"C:\\dev\\src\\b.cpp", "b.cpp:5"},
      {"src/mixed\\c.cpp", "c.cpp:5"},    {"src\\mixed/d.cpp", "d.cpp:5"},
      {"plain.cpp", "plain.cpp:5"},
  };
  LogCapture capture;
  for (const Case& c : cases) Logger()->log(4, c.file, 5, "x");
  const std::vector<LogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), sizeof(cases) / sizeof(cases[0]));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].where, cases[i].where) << cases[i].file;
    EXPECT_EQ(records[i].level, 4);
  }
}

TEST(LoggerTest, WriteLogMessageHasNoWhereAndStopsAtTheFirstNul) {
  LogCapture capture;
  // The explicit length 18 takes in the NUL and "dropped" after it; without it the string would
  // end at the NUL by itself and prove nothing. The %s and %d must come out as they are, since
  // this text is not a format.
  Logger()->WriteLogMessage(std::string("kept %s %d\0dropped", 18), 2);
  const std::vector<LogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(capture.Raw(), records[0].time + " [2] - kept %s %d\n");
}

TEST(LoggerTest, BytesOfTheLocalCodePageArePreserved) {
  LogCapture capture;
  Logger()->log(3, "f.cpp", 1, "status\xA3\xBA%d", 1);
  // The literal is split because a hex escape takes in every hex digit that follows, so "\xBA5"
  // would be read as one escape.
  Logger()->WriteLogMessage(
      "error\xA3\xBA"
      "5",
      3);
  const std::vector<std::string> texts = capture.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0],
            "status\xA3\xBA"
            "1");
  EXPECT_EQ(texts[1],
            "error\xA3\xBA"
            "5");
}

TEST(LoggerTest, LongTextIsNotTruncated) {
  LogCapture capture;
  const std::string big(100000, 'q');
  // The angle brackets show that both ends of the 100000 characters arrived.
  Logger()->log(4, "f.cpp", 1, "<%s>", big.c_str());
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{"<" + big + ">"});
}

TEST(LoggerTest, LevelFilterKeepsRecordsUpToTheConfiguredLevel) {
  struct Case {
    const char* configured;  // null: unset
    int level;
    bool written;
  };
  // A record is written when its level is at most the configured one. Unset, empty and non-numeric
  // values such as "loud" or "3x" act like 4, blanks around a number are ignored, and "-1"
  // silences even level 0.
  const Case cases[] = {
      {nullptr, 4, true}, {nullptr, 5, false}, {"4", 4, true},
      {"4", 5, false},    {"2", 2, true},      {"2", 3, false},
      {"0", 0, true},     {"0", 1, false},     {"-1", 0, false},
      {" 3 ", 3, true},   {" 3 ", 4, false},   {"", 4, true},
      {"", 5, false},     {"loud", 4, true},   {"loud", 5, false},
      {"3x", 4, true},    {"9", 9, true},
  };
  LogCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.configured == nullptr ? "unset" : c.configured) +
                 " level " + std::to_string(c.level));
    ScopedEnv level("KVR_LOG_LEVEL", c.configured);
    // Empties the capture so that the count belongs to this case alone: two records when both
    // entry points pass the filter, none when both are stopped.
    capture.Clear();
    Logger()->log(c.level, "f.cpp", 1, "by log");
    Logger()->WriteLogMessage("by write", c.level);
    EXPECT_EQ(capture.Records().size(), c.written ? 2u : 0u);
  }
}

TEST(LoggerTest, RecordsOfConcurrentThreadsNeverInterleave) {
  const int kThreads = 8;
  const int kRecords = 200;
  LogCapture capture;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread pads with its own letter, thread 2 with 'c', so pieces of two records in one
      // line would show up as an unexpected text.
      const std::string pad(300, static_cast<char>('a' + t));
      for (int i = 0; i < kRecords; ++i) {
        // Alternating the entry points makes log and WriteLogMessage compete with each other as
        // well as with themselves.
        if (i % 2 == 0) {
          Logger()->log(4, "f.cpp", t, "%d %d %s", t, i, pad.c_str());
        } else {
          Logger()->WriteLogMessage(
              std::to_string(t) + " " + std::to_string(i) + " " + pad, 4);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();

  // The order between threads is not fixed, so the texts are compared as a set. The separate size
  // check catches duplicates, which a set would hide: 8 threads with 200 records each must give
  // 1600 texts.
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRecords; ++i) {
      expected.insert(std::to_string(t) + " " + std::to_string(i) + " " +
                      std::string(300, static_cast<char>('a' + t)));
    }
  }
  const std::vector<std::string> texts = capture.Texts();
  EXPECT_EQ(texts.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), expected);
}

TEST(LoggerTest, FollowsTheConfiguredFileAsItChanges) {
  const std::string first = TempPath("first.log");
  const std::string second = TempPath("second.log");
  // Leftovers of an earlier run could satisfy the searches below, so both files start out absent.
  RemoveFile(first);
  RemoveFile(second);
  {
    ScopedEnv file("KVR_LOG_FILE", first.c_str());
    Logger()->WriteLogMessage("one", 4);
  }
  {
    ScopedEnv file("KVR_LOG_FILE", second.c_str());
    Logger()->WriteLogMessage("two", 4);
  }
  {
    // Going back to the first file must append to it: "one" has to be there still, next to
    // "three".
    ScopedEnv file("KVR_LOG_FILE", first.c_str());
    Logger()->WriteLogMessage("three", 4);
  }
  const std::string a = ReadFile(first);
  const std::string b = ReadFile(second);
  EXPECT_NE(a.find(" one\n"), std::string::npos) << a;
  EXPECT_NE(a.find(" three\n"), std::string::npos) << a;
  EXPECT_EQ(a.find("two"), std::string::npos) << a;
  EXPECT_NE(b.find(" two\n"), std::string::npos) << b;
  RemoveFile(first);
  RemoveFile(second);
}

// The file stays open between records; emptying or removing it under the
// logger must not make later records disappear.
TEST(LoggerTest, AnEmptiedOrRemovedFileGetsTheNextRecord) {
  LogCapture capture;
  Logger()->WriteLogMessage("before", 4);
  capture.Clear();
  Logger()->WriteLogMessage("after clear", 4);
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{"after clear"});

  RemoveFile(capture.path());
  Logger()->WriteLogMessage("after remove", 4);
  const std::vector<std::string> texts = capture.Texts();
  // Stops the test when nothing was read, because back() on an empty vector is undefined.
  ASSERT_FALSE(texts.empty()) << "the record went to a file that is gone";
  EXPECT_EQ(texts.back(), "after remove");
#if !defined(_WIN32)
  // A fresh file. (Wine keeps a removed file, still readable, under its name
  // until its last handle closes; then the older record is still there.)
  EXPECT_EQ(texts.size(), 1u);
#endif
}

TEST(LoggerTest, UnsetOrEmptyFileWritesToStandardError) {
  const char* const values[] = {nullptr, ""};
  for (const char* value : values) {
    ScopedEnv file("KVR_LOG_FILE", value);
    // Pins the level so that a stricter one inherited from the environment can't suppress the
    // level 3 record.
    ScopedEnv level("KVR_LOG_LEVEL", "4");
    ::testing::internal::CaptureStderr();
    Logger()->WriteLogMessage("to stderr", 3);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[3] - to stderr"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace kqtest
