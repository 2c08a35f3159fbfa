// Helpers for the tests of the engine events and reports: records handed
// to the handlers, and the sent messages read back as JSON.
#ifndef KIVORQUARN_TESTS_EVENTS_EVENTSTESTUTIL_H_
#define KIVORQUARN_TESTS_EVENTS_EVENTSTESTUTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_event.h"
#include "rapidjson/document.h"
#include "tests/support/RuleHits.h"
#include "tests/support/TestSupport.h"

namespace kqtest {

// The names of an object's members, in their order.
inline std::vector<std::string> MemberNames(const rapidjson::Value& object) {
  std::vector<std::string> names;
  for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
    names.push_back(
        std::string(m->name.GetString(), m->name.GetStringLength()));
  }
  return names;
}

inline std::string Text(const rapidjson::Value& value) {
  return std::string(value.GetString(), value.GetStringLength());
}

// Parses a message body; a body that is no JSON object fails the test.
inline void ParseBody(const std::string& body, rapidjson::Document* doc) {
  doc->Parse(body.data(), body.size());
  ASSERT_FALSE(doc->HasParseError()) << body;
  ASSERT_TRUE(doc->IsObject()) << body;
}

// The bodies of the sent messages of one type, in order.
inline std::vector<std::string> Bodies(const NetCapture& net,
                                       const std::string& type) {
  std::vector<std::string> bodies;
  for (const NetMessage& m : net.Messages()) {
    if (m.type == type) bodies.push_back(m.body);
  }
  return bodies;
}

// The rule ids of every "T_MSG_WAF_RULE_HIT" sent, one list per message;
// also checks that "count" matches the payload.
inline std::vector<std::vector<std::string>> HitBatches(const NetCapture& net) {
  std::vector<std::vector<std::string>> batches;
  for (const std::string& body : Bodies(net, "T_MSG_WAF_RULE_HIT")) {
    rapidjson::Document doc;
    ParseBody(body, &doc);
    std::vector<std::string> ids;
    if (!doc.IsObject() || !doc.HasMember("payload")) {
      ADD_FAILURE() << body;
      continue;
    }
    for (const rapidjson::Value& hit : doc["payload"].GetArray()) {
      ids.push_back(Text(hit["rule_id"]));
    }
    EXPECT_EQ(doc["count"].GetInt(), static_cast<int>(ids.size())) << body;
    batches.push_back(ids);
  }
  return batches;
}

// The diagnostic reports sent, as their 11 values in order.
inline std::vector<std::vector<int>> DiagnosticReports(const NetCapture& net) {
  std::vector<std::vector<int>> reports;
  for (const std::string& body : Bodies(net, "T_MSG_WAF_DIAGNOSTIC")) {
    rapidjson::Document doc;
    ParseBody(body, &doc);
    std::vector<int> values;
    if (doc.IsObject()) {
      for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
        values.push_back(m->value.GetInt());
      }
    }
    reports.push_back(values);
  }
  return reports;
}

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_EVENTS_EVENTSTESTUTIL_H_
