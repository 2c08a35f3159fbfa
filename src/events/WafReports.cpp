#include "events/WafReports.h"

#include "common/JsonUtil.h"
#include "common/Log.h"
#include "common/Platform.h"
#include "events/MessageSender.h"

const char* const kWafDiagnosticNames[kWafDiagnosticCounters] = {
    "checksafe",    "pkt2short",     "requfrag",     "requuribrk",
    "requflinebrk", "requheadefrag", "postmissbody", "putmissbody",
    "respofrag",    "respomissbody", "outofrate"};

namespace {

// Every byte of `text`, NULs included, without a copy: the records outlive
// the message.
rapidjson::Value TextRef(const std::string& text) {
  return rapidjson::Value(rapidjson::StringRef(text.data(), text.size()));
}

void AddHit(const WafRuleHit& hit, rapidjson::Value* payload,
            rapidjson::Document::AllocatorType& allocator) {
  rapidjson::Value object(rapidjson::kObjectType);
  object.AddMember("rule_id", TextRef(hit.rule_id), allocator);
  object.AddMember("len", rapidjson::Value(static_cast<int>(hit.len)), allocator);
  object.AddMember("content", TextRef(hit.content), allocator);
  // Addresses as unsigned 64-bit numbers, so that no reader of the message
  // sees a negative one.
  object.AddMember("sip", rapidjson::Value(static_cast<uint64_t>(ntohl(hit.sip))),
                   allocator);
  object.AddMember("sport", rapidjson::Value(static_cast<unsigned>(ntohs(hit.sport))),
                   allocator);
  object.AddMember("dport", rapidjson::Value(static_cast<unsigned>(ntohs(hit.dport))),
                   allocator);
  object.AddMember("dip", rapidjson::Value(static_cast<uint64_t>(ntohl(hit.dip))),
                   allocator);
  object.AddMember("action", rapidjson::Value(static_cast<unsigned>(hit.action)),
                   allocator);
  object.AddMember("hittime", TextRef(hit.hittime), allocator);
  payload->PushBack(object, allocator);
}

}  // namespace

bool SerializeRuleHits(const WafRuleHitList& hits, rapidjson::StringBuffer& buffer) {
  // The document only lends its pool: the whole message is freed at once.
  rapidjson::Document pool;
  rapidjson::Document::AllocatorType& allocator = pool.GetAllocator();
  rapidjson::Value root(rapidjson::kObjectType);
  root.AddMember("count", static_cast<int>(hits.size()), allocator);
  rapidjson::Value payload(rapidjson::kArrayType);
  payload.Reserve(static_cast<rapidjson::SizeType>(hits.size()), allocator);
  for (const LinkedPtr<WafRuleHit>& hit : hits) AddHit(*hit, &payload, allocator);
  root.AddMember("payload", payload, allocator);
  return SerializeJson(root, buffer);
}

bool SerializeWafDiagnostic(const std::vector<int>& totals,
                            rapidjson::StringBuffer& buffer) {
  if (totals.size() < static_cast<size_t>(kWafDiagnosticCounters)) return false;
  rapidjson::Document pool;
  rapidjson::Value root(rapidjson::kObjectType);
  for (int i = 0; i < kWafDiagnosticCounters; ++i) {
    root.AddMember(rapidjson::StringRef(kWafDiagnosticNames[i]), totals[i],
                   pool.GetAllocator());
  }
  return SerializeJson(root, buffer);
}

void ReportRuleHits(const WafRuleHitList& hits) {
  if (hits.empty()) return;
  rapidjson::StringBuffer body;
  if (SerializeRuleHits(hits, body)) SendJsonText("T_MSG_WAF_RULE_HIT", body);
}

void ReportWafDiagnostic(const std::vector<int>& totals) {
  QUARN_WRITE(4, std::string("report waf diagnostic data"));
  if (totals.size() < static_cast<size_t>(kWafDiagnosticCounters)) return;
  rapidjson::StringBuffer body;
  if (SerializeWafDiagnostic(totals, body)) SendJsonText("T_MSG_WAF_DIAGNOSTIC", body);
}
