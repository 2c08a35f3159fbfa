#include "kivorQuarn/WafRule.h"

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "common/Boundary.h"
#include "common/ErrorCode.h"
#include "common/JsonUtil.h"
#include "common/Log.h"
#include "common/MessageSender.h"
#include "common/ModuleIds.h"
#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/host/kvrUtil.h"
#include "settings/QuarnConfig.h"

// The header declares it with the export attribute.
template class CSingleton<CWafRule>;

namespace {

// The port numbers a protected port list may hold.
const unsigned long long kLowestPort = 1;
const unsigned long long kHighestPort = 65535;

const char kPullType[] = "T_MSG_PULL_WAF_RULE";
const char kPushReplyType[] = "T_MSG_PUSH_WAF_RULE_RSP";
const char kRuleSeparator[] = "\n\n";
const size_t kRuleSeparatorLen = sizeof(kRuleSeparator) - 1;

const char kInvalidRule[] = "rule format is invalid";
const char kEmptyRule[] = "Invalid waf rule, can not be empty";
// The engine takes the text's length as a signed 32-bit number.
const char kRuleTextTooLong[] = "waf rule text is too long";
// The reply's text for a push that failed inside the module, before the
// failure's kind.
const char kPushFailed[] = "waf rule push failed: ";

// The member named exactly `name` (embedded NULs included) of an object,
// or its MemberEnd().
rapidjson::Value::ConstMemberIterator Find(const rapidjson::Value& object,
                                           const std::string& name) {
  return object.FindMember(rapidjson::Value(rapidjson::StringRef(
      name.data(), static_cast<rapidjson::SizeType>(name.size()))));
}

// Looking into anything but an object would assert in RapidJSON; a value
// that is none has no members at all.
bool HasMember(const rapidjson::Value& value, const std::string& name,
               rapidjson::Value::ConstMemberIterator* found) {
  if (!value.IsObject()) return false;
  *found = Find(value, name);
  return *found != value.MemberEnd();
}

// A JSON string's text at its full length: it may hold NULs.
std::string StringOf(const rapidjson::Value& value) {
  return std::string(value.GetString(), value.GetStringLength());
}

// One array element's rule (its string value), or in `err` why it has none.
const rapidjson::Value* ReadRule(const rapidjson::Value& element,
                                 std::string& err) {
  if (!element.IsObject()) {
    err = kInvalidRule;
    return nullptr;
  }
  const rapidjson::Value::ConstMemberIterator rule = Find(element, "rule");
  if (!IsStringMember(element, rule)) {
    err = kInvalidRule;
    return nullptr;
  }
  if (rule->value.GetStringLength() == 0) {
    err = kEmptyRule;
    return nullptr;
  }
  return &rule->value;
}

// The engine's text for `count` rules of `size` bytes in all: whether its
// length fits the engine's signed 32-bit length, and then the text's size.
// Summed with a bound so that the sum itself cannot wrap in the 32-bit
// build.
class RuleTextSize {
 public:
  explicit RuleTextSize(size_t header)
      : m_nSize(header), m_bFits(header <= kMaxText) {}

  void Add(size_t rule) {
    if (!m_bFits || rule > kMaxText - m_nSize ||
        kRuleSeparatorLen > kMaxText - m_nSize - rule) {
      m_bFits = false;
      return;
    }
    m_nSize += rule + kRuleSeparatorLen;
  }
  bool Fits() const { return m_bFits; }
  size_t Size() const { return m_nSize; }

 private:
  static constexpr size_t kMaxText = static_cast<size_t>(INT_MAX);
  size_t m_nSize;
  bool m_bFits;
};

std::string RuleTextHeader(size_t count) {
  std::string header;
  kvr::CStringUtil::strprintf(header, "totcnt=%d\n\n", static_cast<int>(count));
  return header;
}

void AppendRule(std::string* text, const char* rule, size_t size) {
  text->append(rule, size);
  text->append(kRuleSeparator, kRuleSeparatorLen);
}

// Writes the engine's text of `count` rules into `text` in one reserved
// pass; `Rule(it)` answers a rule's bytes as a (data, size) pair. False,
// with `err` set and logged, for a text too long for the engine's signed
// length.
template <typename Iterator, typename Rule>
bool WriteRuleText(Iterator begin, Iterator end, size_t count, Rule rule,
                   std::string* text, std::string& err) {
  const std::string header = RuleTextHeader(count);
  RuleTextSize size(header.size());
  for (Iterator it = begin; it != end; ++it) size.Add(rule(it).second);
  if (!size.Fits()) {
    err = kRuleTextTooLong;
    QUARN_LOG(2, "%s", err.c_str());
    return false;
  }
  text->reserve(size.Size());
  text->append(header);
  for (Iterator it = begin; it != end; ++it) {
    const std::pair<const char*, size_t> bytes = rule(it);
    AppendRule(text, bytes.first, bytes.second);
  }
  return true;
}

// The push's answer: the reply to the server, then, after a failure, the
// error code.
void AnswerPush(bool success, const std::string& err) {
  rapidjson::Document doc;
  rapidjson::Value reply(rapidjson::kObjectType);
  reply.AddMember("status", success ? 1 : 0, doc.GetAllocator());
  reply.AddMember(
      "err_msg",
      rapidjson::Value(rapidjson::StringRef(
          err.data(), static_cast<rapidjson::SizeType>(err.size()))),
      doc.GetAllocator());
  BoundaryTestPoint("CWafRule::OnPushWafRule answer");
  // Steps that succeeded keep their effect: the server learns of a failure
  // from the reply alone. A refused reply is not retried.
  SendJsonMessage(kPushReplyType, reply);

  // Only once the reply has gone out.
  if (!success) {
    std::string report;
    kvr::CStringUtil::strprintf(report, "Handle waf rule error,%s",
                                err.c_str());
    ReportErrorCode(report);
  }
}

}  // namespace

CWafRule::CWafRule() {}

CWafRule::~CWafRule() {}

bool CWafRule::PullWafRule() {
  static CBoundary boundary("CWafRule::PullWafRule failed", 3, __FILE__,
                            __LINE__);
  return CallGuarded(boundary, false, [this] { return SendPullRequest(); });
}

bool CWafRule::SendPullRequest() {
  // The manager makes the settings; a host may ask before it has one.
  if (!CSingleton<CQuarnConfig>::NewInstance()->IsWafEnabled()) return false;
  QUARN_LOG(4, "pull waf rule");

  rapidjson::Document doc;
  rapidjson::Value root(rapidjson::kObjectType);
  root.AddMember("full_package", 1, doc.GetAllocator());
  BoundaryTestPoint("CWafRule::PullWafRule");
  return SendJsonMessage(kPullType, root);
}

void CWafRule::OnPushWafRule(const rapidjson::Document& /*doc*/,
                             const rapidjson::Value& value) {
  static CBoundary boundary("CWafRule::OnPushWafRule failed", 3, __FILE__,
                            __LINE__);
  bool success = false;
  std::string err;
  BoundaryFailure kind = BoundaryFailure::kUnknown;
  const bool ran = RunGuarded(
      boundary, [&] { success = ApplyRules(value, err); }, &kind);
  // A step that failed inside the module is answered as a failing step is:
  // the server still hears of the push. The answer runs behind the
  // boundary too; when it fails as well, nothing more can be said.
  RunGuarded(boundary, [&] {
    if (!ran) {
      success = false;
      err = std::string(kPushFailed) + BoundaryFailureText(kind);
    }
    AnswerPush(success, err);
  });
}

bool CWafRule::ApplyRules(const rapidjson::Value& value, std::string& err) {
  QUARN_LOG(4, "on push waf rule");
  if (value.IsNull()) {
    err = "waf rule data is empty";
    return false;
  }
  if (!value.IsObject()) {
    err = "waf rule data is not obj";
    return false;
  }
  // Later steps overwrite err: the reply tells the last step's outcome.
  if (!HandleWafRuleUpdate(value, "custom_rule", 1, err)) return false;
  BoundaryTestPoint("CWafRule::OnPushWafRule");
  return HandleWafRuleUpdate(value, "default_rule", 0, err) &&
         HandleWafPortUpdate(value, err);
}

bool CWafRule::LoadRuleText(const std::string& text, int type,
                            std::string& err) {
  const bool loaded = CQuarnMgr::Instance()->UpdateRule(
      kWafModule, type, text.c_str(), static_cast<int>(text.size()), err);
  if (!loaded) QUARN_LOG(2, "load waf rule error");
  return loaded;
}

bool CWafRule::HandleWafRuleUpdate(const rapidjson::Value& root,
                                   const std::string& key, int type,
                                   std::string& err) {
  rapidjson::Value::ConstMemberIterator member;
  if (!HasMember(root, key, &member)) {
    kvr::CStringUtil::strprintf(err, "rule %d is empty", type);
    QUARN_LOG(4, "%s", err.c_str());
    return true;
  }
  const rapidjson::Value& rules = member->value;
  if (!rules.IsArray()) {
    err = kInvalidRule;
    return false;
  }
  if (rules.Empty()) {
    QUARN_LOG(4, "rule %d size==0,clear...", type);
    return ClearRule(type, err);
  }

  // All or nothing: the engine sees the whole array or none of it. The
  // array is checked first; then the text is written straight from the
  // document's strings, each rule copied once (a push may carry tens of
  // thousands).
  const size_t count = rules.Size();
  for (rapidjson::Value::ConstValueIterator it = rules.Begin();
       it != rules.End(); ++it) {
    if (ReadRule(*it, err) == nullptr) {
      QUARN_LOG(2, "%s", err.c_str());
      return false;
    }
  }

  QUARN_LOG(4, "recv waf rule type:%d ,size : %d", type,
            static_cast<int>(count));
  std::string text;
  const bool written = WriteRuleText(
      rules.Begin(), rules.End(), count,
      [](rapidjson::Value::ConstValueIterator it) {
        const rapidjson::Value& rule = Find(*it, "rule")->value;
        return std::make_pair(rule.GetString(),
                              static_cast<size_t>(rule.GetStringLength()));
      },
      &text, err);
  if (!written) return false;
  const bool loaded = LoadRuleText(text, type, err);
  if (loaded) err = "success";
  return loaded;
}

bool CWafRule::NotifyRuleUpdate(std::list<std::string>& rules, int type,
                                std::string& err) {
  if (rules.empty()) return true;
  std::string text;
  const bool written = WriteRuleText(
      rules.begin(), rules.end(), rules.size(),
      [](std::list<std::string>::const_iterator it) {
        return std::make_pair(it->data(), it->size());
      },
      &text, err);
  return written && LoadRuleText(text, type, err);
}

bool CWafRule::ClearRule(int type, std::string& err) {
  return CQuarnMgr::Instance()->ClearRule(kWafModule, type, err);
}

bool CWafRule::HandleWafPortUpdate(const rapidjson::Value& root,
                                   std::string& err) {
  rapidjson::Value::ConstMemberIterator member;
  if (!HasMember(root, "port", &member) || !member->value.IsString()) {
    err = "port rule is empty";
    QUARN_LOG(4, "%s", err.c_str());
    return true;
  }
  if (member->value.GetStringLength() == 0) {
    // err keeps the rule steps' outcome: the reply tells that one.
    QUARN_LOG(4, "port rule size==0");
    return true;
  }

  std::list<unsigned> ports;
  SplitPortConf(StringOf(member->value), ports);
  // Also an empty list goes to the engine: the server asked for a change.
  const bool updated = CQuarnMgr::Instance()->UpdateWafProtectPort(ports, err);
  if (updated) err = "success";
  return updated;
}

void CWafRule::SplitPortConf(const std::string& text,
                             std::list<unsigned>& ports) {
  const std::vector<std::string> parts =
      kvr::CStringUtil::stringSplit(text, "|", false);
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    bool ok = false;
    const unsigned long long port =
        kvr::CStringUtil::StringToUInt(part, &ok, 10);
    // The engine keeps 16 bits of each: a wider number would protect some
    // other port (65616 is 80), so it is dropped like 0.
    if (ok && port >= kLowestPort && port <= kHighestPort) {
      ports.push_back(static_cast<unsigned>(port));
    }
  }
}
