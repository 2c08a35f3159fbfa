// quarn-host's own units: the words of a script line, the script reader,
// and the one writer of standard output (the copy of the network's lines
// before each result and error-code report, and the summary's counts).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Output.h"
#include "Script.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Each row gives a line and the words SplitWords should find: runs of blanks and tabs separate
// words without making empty ones, and a # starts a comment only as the first non-blank character.
// The later tests feed ScriptReader and Output through temporary files and compare everything they
// yield.
TEST(ScriptWordsTest, BlanksSeparateWordsAndCommentsAreSkipped) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"start", {"start"}},
      {"  install\t4 ", {"install", "4"}},
      {"rules  a b", {"rules", "a", "b"}},
      {"", {}},
      {" \t ", {}},
      {"# a comment", {}},
      {"   # after blanks", {}},
      {"tick #flush", {"tick", "#flush"}},  // only a line can be a comment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(quarnhost::SplitWords(c.line), ElementsAreArray(c.words));
  }
}

// A new temporary stream, or null with the test failed. Under Wine,
// tmpfile() makes its file in the prefix's %TMP%, which a prefix whose
// set-up was cut short lacks: the failure says so, instead of a crash
// inside the C runtime at the first write to a null stream.
std::FILE* TempStream() {
  std::FILE* file = std::tmpfile();
  const int error = errno;
  EXPECT_NE(file, nullptr)
      << "std::tmpfile() failed (errno " << error
      << "). Under Wine, the prefix may have no usable %TMP%: "
         "build/<preset>/wine-boot.sh checks it and rebuilds a broken one";
  return file;
}

// A stream holding `text`, read from its start; null when none can be made.
std::FILE* StreamOf(const std::string& text) {
  std::FILE* file = TempStream();
  if (file == nullptr) return nullptr;
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  return file;
}

// Reads the whole stream and leaves it at its end, so a test can look at the output midway and
// later writes still append.
std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  // An int, because a char could not tell a 0xFF byte from EOF.
  for (int c; (c = std::fgetc(file)) != EOF;)
    text.push_back(static_cast<char>(c));
  return text;
}

TEST(ScriptReaderTest, LinesKeepTheirNumbers) {
  std::FILE* in = StreamOf("start\r\n\n# c\n  tick  flush\r\nstop");
  ASSERT_NE(in, nullptr);
  quarnhost::ScriptReader reader(in, false);
  quarnhost::ScriptLine line;
  std::vector<std::string> seen;
  while (reader.Next(&line)) {
    std::string text = std::to_string(line.number) + ":";
    for (const std::string& word : line.words) text += "[" + word + "]";
    seen.push_back(text);
  }
  EXPECT_THAT(seen, ElementsAre("1:[start]", "4:[tick][flush]", "5:[stop]"))
      << "a CR before LF is dropped, the last line needs no LF";
  std::fclose(in);
}

class OutputTest : public ::testing::Test {
 protected:
  OutputTest()
      : path_(TempPath("quarn-host-output-test.jsonl")),
        out_(TempStream()),
        output_(path_, out_) {}
  ~OutputTest() override {
    if (out_ != nullptr) std::fclose(out_);
  }

  void SetUp() override {
    // Checked here because a fatal assertion cannot be used in a constructor; a failure in SetUp
    // also skips the test body.
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(output_.Open());
  }

  // What the network stand-in does: appends to the file.
  void Append(const std::string& text) {
    // Opened and closed on each call, so the bytes are in the file before Output next reads it.
    std::FILE* file = std::fopen(path_.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

  // Members are built in declaration order, and output_ takes the other two, so it must stay last.
  std::string path_;
  std::FILE* out_;
  quarnhost::Output output_;
};

TEST_F(OutputTest, LinesOfTheNetworkComeBeforeWhatFollowsThem) {
  const std::string status =
      R"({"type":"T_MSG_QUARN_STATUS","body":{"waf_alive":1}})";
  const std::string reply =
      R"({"type":"T_MSG_PUSH_WAF_RULE_RSP","body":{"status":0,"err_msg":"x"}})";
  // The reply is cut after ten characters with no newline, so only the status line is complete at
  // the first relay.
  Append(status + "\n" + reply.substr(0, 10));
  output_.RelayMessages();
  EXPECT_EQ(Contents(out_), status + "\n") << "a line being written waits";
  Append(reply.substr(10) + "\n");
  // No relay is asked for here, yet the finished reply must come out first: ErrorCode copies the
  // waiting lines before its own, and CommandResult does the same with the next status line.
  output_.ErrorCode("Handle waf rule error,\"x\"\n\x01");
  Append(status + "\n");
  output_.CommandResult("start", 3);
  output_.RunningResult(true, false);
  // Nothing new has arrived, so this must add nothing; a line is copied once.
  output_.RelayMessages();
  EXPECT_EQ(Contents(out_),
            status + "\n" + reply + "\n" +
                R"({"error_code":"Handle waf rule error,\"x\"\n\u0001"})"
                "\n" +
                status + "\n" +
                R"({"command":"start","result":3})"
                "\n" +
                R"({"command":"running","quarn":1,"waf":0})"
                "\n");
}

TEST_F(OutputTest, SummaryCountsTypesHitsAndErrorCodes) {
  const std::string hits =
      R"({"type":"T_MSG_WAF_RULE_HIT","body":{"count":3,"payload":[)"
      R"({"rule_id":"b-rule"},{"rule_id":"a"},{"rule_id":"b-rule"}]}})";
  Append(hits + "\n" +
         R"({"type":"T_MSG_QUARN_STATUS","body":{"waf_alive":1}})" + "\n" +
         hits + "\n");
  output_.ErrorCode("load quarn error");
  output_.ErrorCode("load quarn error");
  std::FILE* summary = TempStream();
  ASSERT_NE(summary, nullptr);
  output_.WriteSummary(summary);
  EXPECT_EQ(Contents(summary),
            "messages by type:\n"
            "  T_MSG_QUARN_STATUS  1\n"
            "  T_MSG_WAF_RULE_HIT  2\n"
            "rule hits by rule id:\n"
            "  a       2\n"
            "  b-rule  4\n"
            "error codes:\n"
            "  load quarn error  2\n");
  std::fclose(summary);
}

TEST_F(OutputTest, EmptySummary) {
  std::FILE* summary = TempStream();
  ASSERT_NE(summary, nullptr);
  output_.WriteSummary(summary);
  EXPECT_EQ(Contents(summary),
            "messages by type:\n  (none)\nrule hits by rule id:\n  (none)\n"
            "error codes:\n  (none)\n");
  std::fclose(summary);
  EXPECT_THAT(Contents(out_), IsEmpty());
}

}  // namespace
}  // namespace kqtest
