// The JSON helpers: the exact text every outbound message is written in,
// and the member test of the pushed-document readers.
#include "common/JsonUtil.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kqtest {
namespace {

// {"s":TEXT} for a string of exactly these bytes.
std::string SerializedString(const std::string& text) {
  // Used only for its allocator, which holds root's members; declared first so that it is
  // destroyed after root.
  rapidjson::Document pool;
  rapidjson::Value root(rapidjson::kObjectType);
  // StringRef with a length points at the caller's bytes without copying them and does not stop at
  // a NUL.
  root.AddMember(
      "s", rapidjson::Value(rapidjson::StringRef(text.data(), text.size())),
      pool.GetAllocator());
  rapidjson::StringBuffer buffer;
  EXPECT_TRUE(SerializeJson(root, buffer));
  return std::string(buffer.GetString(), buffer.GetSize());
}

TEST(SerializeJsonTest, EscapesOnlyQuotesReverseSolidiAndControlBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"quotation mark", "say \"hi\"", "say \\\"hi\\\""},
      {"reverse solidus", "C:\\quarn", "C:\\\\quarn"},
      {"line feed", "a\nb", "a\\nb"},
      {"named controls", "\b\t\f\r", "\\b\\t\\f\\r"},
      {"other controls as upper-case \\u00XX", "\x01\x1f\x0b",
       "\\u0001\\u001F\\u000B"},
      {"NUL inside the text", std::string("a\0b", 3), "a\\u0000b"},
      {"solidus unchanged", "/x/y", "/x/y"},
      {"UTF-8 unchanged", "caf\xc3\xa9 \xe4\xb8\xad",
       "caf\xc3\xa9 \xe4\xb8\xad"},
      {"invalid UTF-8 unchanged", "\xff\xfe\x80", "\xff\xfe\x80"},
      {"DEL unchanged", "\x7f", "\x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SerializedString(c.text), "{\"s\":\"" + c.json + "\"}");
  }
}

TEST(SerializeJsonTest, CompactWithMembersInInsertionOrder) {
  rapidjson::Document pool;
  rapidjson::Document::AllocatorType& a = pool.GetAllocator();
  rapidjson::Value root(rapidjson::kObjectType);
  root.AddMember("z", -1, a);
  // The largest unsigned 32-bit value, which would come out as -1 if it were written as a signed
  // 32-bit number.
  root.AddMember("a", rapidjson::Value(static_cast<uint64_t>(4294967295u)), a);
  rapidjson::Value list(rapidjson::kArrayType);
  list.PushBack(1, a).PushBack(rapidjson::Value(rapidjson::kObjectType), a);
  // AddMember moves the value and leaves list null, so list has to be filled before this line.
  root.AddMember("list", list, a);
  rapidjson::StringBuffer buffer;
  ASSERT_TRUE(SerializeJson(root, buffer));
  EXPECT_STREQ(buffer.GetString(),
               "{\"z\":-1,\"a\":4294967295,\"list\":[1,{}]}");
}

TEST(SerializeJsonTest, AppendsToTheBuffer) {
  rapidjson::StringBuffer buffer;
  rapidjson::Value one(1);
  ASSERT_TRUE(SerializeJson(one, buffer));
  rapidjson::Value two(rapidjson::kArrayType);
  ASSERT_TRUE(SerializeJson(two, buffer));
  // Two roots in one buffer are not one JSON document, so a caller that reuses a buffer has to
  // clear it between messages.
  EXPECT_STREQ(buffer.GetString(), "1[]");
}

TEST(SerializeJsonTest, ANumberJsonCannotHoldFails) {
  rapidjson::Value root(rapidjson::kArrayType);
  rapidjson::Document pool;
  root.PushBack(rapidjson::Value(std::numeric_limits<double>::infinity()),
                pool.GetAllocator());
  rapidjson::StringBuffer buffer;
  // JSON has no notation for infinity. Only the result is checked, because the buffer may already
  // hold the start of the array when the number fails.
  EXPECT_FALSE(SerializeJson(root, buffer));
}

TEST(IsStringMemberTest, FoundAndAString) {
  rapidjson::Document doc;
  doc.Parse(
      "{\"text\":\"1\",\"empty\":\"\",\"number\":1,\"null\":null,"
      "\"list\":[\"1\"],\"object\":{\"text\":\"1\"}}");
  ASSERT_FALSE(doc.HasParseError());
  struct Case {
    const char* name;
    bool expected;
  };
  const Case cases[] = {{"text", true},    {"empty", true}, {"number", false},
                        {"null", false},   {"list", false}, {"object", false},
                        {"missing", false}};
  // The const reference selects the FindMember that returns a const iterator. For "missing" that
  // iterator is MemberEnd(), which must not be dereferenced, so the helper has to rule it out
  // before it looks at the type.
  const rapidjson::Value& object = doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsStringMember(object, object.FindMember(c.name)), c.expected);
  }
}

}  // namespace
}  // namespace kqtest
