#include "events/WafReports.h"

#include <charconv>
#include <cstring>

#include "common/JsonUtil.h"
#include "common/Log.h"
#include "common/MessageSender.h"
#include "common/Platform.h"
#include "events/TextWriter.h"

const char* const kWafDiagnosticNames[kWafDiagnosticCounters] = {
    "checksafe",    "pkt2short",     "requfrag",     "requuribrk",
    "requflinebrk", "requheadefrag", "postmissbody", "putmissbody",
    "respofrag",    "respomissbody", "outofrate"};

namespace {

// The writer's answers go unread: each is true, since it validates no
// encoding and a hit holds no value that it refuses (it refuses only a
// double that is no number).
template <size_t N>
void Key(TextWriter::Writer& writer, const char (&name)[N]) {
  writer.Key(name, static_cast<rapidjson::SizeType>(N - 1));
}

// Every byte of `text`, NULs included.
void Text(TextWriter::Writer& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// One hit object. Addresses as unsigned 64-bit numbers, so that no reader
// of the message sees a negative one.
void WriteHit(const RuleHitView& hit, TextWriter::Writer& writer) {
  writer.StartObject();
  Key(writer, "rule_id");
  Text(writer, hit.rule_id);
  Key(writer, "len");
  writer.Int(hit.len);
  Key(writer, "content");
  Text(writer, hit.content);
  Key(writer, "sip");
  writer.Uint64(ntohl(hit.sip));
  Key(writer, "sport");
  writer.Uint(ntohs(hit.sport));
  Key(writer, "dport");
  writer.Uint(ntohs(hit.dport));
  Key(writer, "dip");
  writer.Uint64(ntohl(hit.dip));
  Key(writer, "action");
  writer.Uint(hit.action);
  Key(writer, "hittime");
  Text(writer, hit.hittime);
  writer.EndObject();
}

// What a hit's object takes without escapes: the names, the numbers at
// their widest, the texts.
size_t ExpectedHitSize(const RuleHitView& hit) {
  return 160 + hit.rule_id.size() + hit.content.size() + hit.hittime.size();
}

const char kBodyHead[] = "{\"count\":";
const char kPayloadHead[] = ",\"payload\":[";
const char kBodyTail[] = "]}";

template <size_t N>
void AppendLiteral(std::string* body, const char (&text)[N]) {
  body->append(text, N - 1);
}

// The message around the hits' objects, as the writer would put it:
//   {"count":N,"payload":[OBJECT,OBJECT,...]}
// Each object is the text written at the hit's arrival, copied as it is.
// The frame is written here rather than by the writer, whose raw values go
// in byte by byte: the join runs under the buffer's mutex.
void JoinRuleHits(const WafRuleHitList& hits, std::string* body) {
  size_t expected =
      sizeof(kBodyHead) + 11 + sizeof(kPayloadHead) + sizeof(kBodyTail);
  for (const LinkedPtr<WafRuleHit>& hit : hits)
    expected += 1 + hit->text.size();
  body->clear();
  body->reserve(expected);
  AppendLiteral(body, kBodyHead);
  char count[16];
  const std::to_chars_result end = std::to_chars(count, count + sizeof(count),
                                                 static_cast<int>(hits.size()));
  body->append(count, end.ptr);
  AppendLiteral(body, kPayloadHead);
  bool first = true;
  for (const LinkedPtr<WafRuleHit>& hit : hits) {
    if (!first) body->push_back(',');
    first = false;
    body->append(hit->text);
  }
  AppendLiteral(body, kBodyTail);
}

// The type of every rule-hit message, made once rather than for each
// message; never destroyed, since an engine thread may still send while
// the process's statics are torn down.
const std::string& RuleHitType() {
  static const std::string* type = new std::string("T_MSG_WAF_RULE_HIT");
  return *type;
}

}  // namespace

void SerializeRuleHit(const RuleHitView& hit, std::string* text) {
  TextWriter out(text, ExpectedHitSize(hit));
  WriteHit(hit, out.writer());
  out.Finish();
}

void SerializeRuleHits(const WafRuleHitList& hits,
                       rapidjson::StringBuffer& buffer) {
  std::string body;
  JoinRuleHits(hits, &body);
  std::memcpy(buffer.Push(body.size()), body.data(), body.size());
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
  std::string body;
  JoinRuleHits(hits, &body);
  SendJsonText(RuleHitType(), body);
}

void ReportWafDiagnostic(const std::vector<int>& totals) {
  QUARN_WRITE(4, std::string("report waf diagnostic data"));
  if (totals.size() < static_cast<size_t>(kWafDiagnosticCounters)) return;
  rapidjson::StringBuffer body;
  if (SerializeWafDiagnostic(totals, body))
    SendJsonText("T_MSG_WAF_DIAGNOSTIC", body);
}
