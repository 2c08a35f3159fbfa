// The rule-hit and diagnostic reports: what the engine callback gathered,
// as messages for the management server.
//
// The builders keep no state between calls. The message bodies are fixed
// for the server: members in the order written below, compact text.
#ifndef KIVORQUARN_EVENTS_WAFREPORTS_H_
#define KIVORQUARN_EVENTS_WAFREPORTS_H_

#include <stdint.h>

#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "common/LinkedPtr.h"
#include "rapidjson/stringbuffer.h"

// One buffered rule hit: its object as the message carries it, written
// once when the hit arrives (SerializeRuleHit), straight from the engine's
// record, so that sending a batch only joins the texts.
struct WafRuleHit {
  std::string text;
};

// What a hit's object is written from: the engine's record and the time of
// receipt, without copies of their texts. The texts must outlive the call
// they are passed to.
struct RuleHitView {
  std::string_view rule_id;
  std::string_view content;  // the payload, converted to UTF-8
  std::string_view hittime;  // local time of receipt, "%Y-%m-%d %H:%M:%S"
  int32_t len;               // payload length as the engine stated it
  uint32_t sip;              // addresses and ports in network byte order
  uint32_t dip;
  uint16_t sport;
  uint16_t dport;
  uint32_t action;
};

typedef std::list<LinkedPtr<WafRuleHit>> WafRuleHitList;

// The number of counters of a diagnostic event, and their names in the
// order of the event.
constexpr int kWafDiagnosticCounters = 11;
extern const char* const kWafDiagnosticNames[kWafDiagnosticCounters];

// Sets `text` to the hit's object as "T_MSG_WAF_RULE_HIT" carries it:
//   {"rule_id","len","content","sip","sport","dport","dip","action","hittime"}
// Only memory can run out (std::bad_alloc; `text` is then unspecified): the
// writer checks no encoding, and it can write every value a hit holds.
void SerializeRuleHit(const RuleHitView& hit, std::string* text);

// Appends the body of "T_MSG_WAF_RULE_HIT" for `hits` to `buffer`:
//   {"count":N,"payload":[{"rule_id","len","content","sip","sport","dport",
//    "dip","action","hittime"},...]}
// oldest hit first, addresses and ports in host order as plain numbers,
// each hit's text as it was written at its arrival.
void SerializeRuleHits(const WafRuleHitList& hits,
                       rapidjson::StringBuffer& buffer);

// Appends the body of "T_MSG_WAF_DIAGNOSTIC": the first 11 totals under
// their names, in index order. False, and nothing written, when `totals`
// holds fewer than 11 entries.
bool SerializeWafDiagnostic(const std::vector<int>& totals,
                            rapidjson::StringBuffer& buffer);

// Sends one "T_MSG_WAF_RULE_HIT" for all of `hits`; nothing for an empty
// list. Leaves the list as it is. The message refers to the records' text
// while it is built, so the caller must keep the records from changing
// (the hit buffer's mutex does). A lost message is not repeated.
void ReportRuleHits(const WafRuleHitList& hits);

// Logs "report waf diagnostic data", then sends "T_MSG_WAF_DIAGNOSTIC"
// unless `totals` holds fewer than 11 entries. Leaves `totals` as it is. A
// lost message is not repeated.
void ReportWafDiagnostic(const std::vector<int>& totals);

#endif  // KIVORQUARN_EVENTS_WAFREPORTS_H_
