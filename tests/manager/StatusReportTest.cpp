// The status message: its type and its two possible bodies.
#include "manager/StatusReport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace kqtest {
namespace {

TEST(StatusReportTest, TheFlagGoesOutAsOneOrZero) {
  struct Case {
    bool alive;
    const char* body;
  };
  const Case cases[] = {{true, "{\"waf_alive\":1}"},
                        {false, "{\"waf_alive\":0}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alive);
    // A new capture for each case, so the count of one below covers this case's send alone.
    NetCapture net;
    SendQuarnStatus(c.alive);
    const std::vector<NetMessage> messages = net.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, "T_MSG_QUARN_STATUS");
    EXPECT_EQ(messages[0].body, c.body);
  }
}

TEST(StatusReportTest, ARefusedSendIsNeitherLoggedNorRepeated) {
  LogCapture log;
  NetCapture net;
  {
    // The refusal ends with this block, so the next send goes through and would expose a first
    // message kept for later.
    ScopedEnv refuse("KIVOR_NET_REFUSE", "1");
    SendQuarnStatus(true);
  }
  SendQuarnStatus(false);
  const std::vector<NetMessage> messages = net.Messages();
  // The two sends carry different flags, so the body tells them apart: a repeated first send would
  // add a second message, with 1.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].body, "{\"waf_alive\":0}");
  EXPECT_THAT(log.Texts(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace kqtest
