// The stand-in network library: one exact line per accepted message, the
// refusal and drop switches, and whole lines under concurrency.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/kivorNetWork.h"
#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

// Sends messages through the network singleton and compares the lines it writes, each a JSON
// object with a type and a body. The type is escaped as a JSON string, while the body is inserted
// as it stands and so has to be JSON already. KIVOR_NET_OUT picks the output and KIVOR_NET_REFUSE
// makes sends fail; the tests set both through scoped guards, so the sender must follow the value
// in force at each send.
CNetWork* Net() { return CSingleton<CNetWork>::GetInstance(); }

TEST(NetWorkTest, InstanceExistsWithoutSetUp) { EXPECT_NE(Net(), nullptr); }

TEST(NetWorkTest, BodyIsWrittenByteForByte) {
  const char* const bodies[] = {
      "{}",      "{\"status\":1,\"detail\":\"say \\\"hi\\\"\"}",
      "[1,2,3]", "\"caf\xC3\xA9 \xA3\xBA\"",
      "42",      "{\"path\":\"C:\\\\quarn\\\\x64\"}",
  };
  NetCapture capture;
  for (const char* body : bodies)
    ASSERT_TRUE(Net()->SendNetMessage("quarn_status", body));
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), sizeof(bodies) / sizeof(bodies[0]));
  for (size_t i = 0; i < lines.size(); ++i) {
    // No quotes are added around the body: "[1,2,3]" ends up as "body":[1,2,3], and bytes that are
    // not valid UTF-8 pass through too.
    EXPECT_EQ(lines[i], std::string("{\"type\":\"quarn_status\",\"body\":") +
                            bodies[i] + "}");
  }
}

TEST(NetWorkTest, TypeIsJsonEscaped) {
  struct Case {
    const char* type;
    const char* written;
  };
  const Case cases[] = {
      {"plain_type.v2", "plain_type.v2"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"tab\tline\ncr\r", "tab\\tline\\ncr\\r"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  NetCapture capture;
  for (const Case& c : cases) ASSERT_TRUE(Net()->SendNetMessage(c.type, "{}"));
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), sizeof(cases) / sizeof(cases[0]));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], std::string("{\"type\":\"") + cases[i].written +
                            "\",\"body\":{}}");
  }
}

TEST(NetWorkTest, RefusalOnlyForOne) {
  struct Case {
    const char* refuse;  // null: unset
    bool accepted;
  };
  // Only the exact text "1" refuses; "11" and "yes" do not. A refused message must return false
  // and also leave no line behind.
  const Case cases[] = {{nullptr, true}, {"1", false},  {"0", true},
                        {"", true},      {"yes", true}, {"11", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse == nullptr ? "unset" : c.refuse);
    NetCapture capture;
    ScopedEnv refuse("KIVOR_NET_REFUSE", c.refuse);
    EXPECT_EQ(Net()->SendNetMessage("t", "{}"), c.accepted);
    EXPECT_EQ(capture.Lines().size(), c.accepted ? 1u : 0u);
  }
}

TEST(NetWorkTest, WithoutAnOutputMessagesAreAcceptedAndDropped) {
  // The cast gives both list elements the same type, without which the list's type could not be
  // deduced from nullptr and "".
  for (const char* out : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv unset("KIVOR_NET_OUT", out);
    EXPECT_TRUE(Net()->SendNetMessage("t", "{}"));
  }
}

TEST(NetWorkTest, DashWritesToStandardOutput) {
  ScopedEnv out("KIVOR_NET_OUT", "-");
  ::testing::internal::CaptureStdout();
  const bool sent = Net()->SendNetMessage("to_stdout", "[7]");
  const std::string written = ::testing::internal::GetCapturedStdout();
  // Checked only after the capture has ended, so that a failure report, which goes to standard
  // output as well, is not swallowed by it.
  EXPECT_TRUE(sent);
  EXPECT_NE(written.find("{\"type\":\"to_stdout\",\"body\":[7]}"),
            std::string::npos)
      << written;
}

TEST(NetWorkTest, AnUnwritableOutputFailsTheSend) {
  // Nothing here creates this directory, so a file inside it can't be opened for writing.
  const std::string dir = TempPath("no-such-dir");
  ScopedEnv out("KIVOR_NET_OUT", (dir + "/messages.txt").c_str());
  EXPECT_FALSE(Net()->SendNetMessage("t", "{}"));
}

TEST(NetWorkTest, ConcurrentSendersNeverInterleaveLines) {
  const int kThreads = 8;
  const int kMessages = 200;
  NetCapture capture;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string pad(500, static_cast<char>('a' + t));
      for (int i = 0; i < kMessages; ++i) {
        // The results are ignored inside the threads; a lost message shows up below as a missing
        // line.
        Net()->SendNetMessage("t" + std::to_string(t),
                              "[" + std::to_string(i) + ",\"" + pad + "\"]");
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kMessages; ++i) {
      expected.insert("{\"type\":\"t" + std::to_string(t) + "\",\"body\":[" +
                      std::to_string(i) + ",\"" +
                      std::string(500, static_cast<char>('a' + t)) + "\"]}");
    }
  }
  const std::vector<std::string> lines = capture.Lines();
  // All 8 times 200 lines are distinct, so a count of 1600 together with equal sets rules out
  // losses, duplicates and mixed lines.
  EXPECT_EQ(lines.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
}

}  // namespace
}  // namespace kqtest
