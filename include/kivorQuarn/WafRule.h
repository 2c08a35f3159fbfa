// CWafRule: the module's WAF rule handler. It asks the management server
// for the WAF rules and applies the rule documents the server pushes: the
// custom rules, the default rules and the protected web ports, in that
// order, each through the manager's engine operations, and then answers
// the server.
//
// The rules live in the engine, not here: the object holds no data, so
// every operation works from its arguments and calls never share state. It
// takes no lock of its own; the manager serializes the engine calls.
//
// Exported, together with its singleton holder: the host reaches the
// instance through CSingleton<CWafRule>::GetInstance() to hand it pushed
// rule documents. That is null until CQuarnMgr::GetInstance() (or the
// host's own NewInstance) made it; a host that removed it gets a new one
// made by the manager the next time the manager needs it.
//
// Threads: both operations may be called on any host thread, also at once.
// The engine calls they make hold the manager's mutex; the messages and
// the error-code report are sent on the calling thread.
//
// Internal failures: an operation that fails inside the module (no memory,
// say) ends as given with it below and logs "CWafRule::MEMBER failed: KIND"
// at level 3, KIND being "out of memory", "a length error", "an error" or
// "an unknown exception"; each kind once per member per process. Nothing
// throws.
#ifndef KIVORQUARN_WAFRULE_H_
#define KIVORQUARN_WAFRULE_H_

#include <list>
#include <string>

#include "kivorQuarn/Export.h"
#include "kivorQuarn/Singleton.h"
#include "rapidjson/document.h"

class CWafRule;
extern template class QUARN_API CSingleton<CWafRule>;

class QUARN_API CWafRule : public CSingleton<CWafRule> {
 public:
  // Sends "T_MSG_PULL_WAF_RULE" {"full_package":1} while the WAF is switched
  // on (the WAF switch and the engine switch of the settings) and answers
  // whether the agent's network library accepted it. While it is off:
  // false, no log line, no message. Nothing waits for an answer: the rules
  // arrive, if at all, as a pushed document for OnPushWafRule. The
  // manager's rule timer calls it too, on the timer thread. False on an
  // internal failure.
  bool PullWafRule();

  // Applies a pushed rule object: "custom_rule" (rule set 1) and
  // "default_rule" (rule set 0), arrays of {"rule":TEXT}, then "port"
  // ("80|443"); each optional. It stops at the first step that fails;
  // nothing already applied is undone. Answers the server with
  // "T_MSG_PUSH_WAF_RULE_RSP" {"status":1|0,"err_msg":TEXT}, TEXT being the
  // outcome of the last step that ran ("success", "port rule is empty",
  // "rule 0 is empty", or why a step failed: "waf rule data is empty" for a
  // null value, "waf rule data is not obj", "rule format is invalid",
  // "Invalid waf rule, can not be empty", or the text of the manager's rule
  // and port operations). After a failure, and only once the reply is sent,
  // it reports "Handle waf rule error,TEXT" through the host's error-code
  // function. Returns nothing; `doc` is not read.
  // An internal failure ends the steps as a failing step does (what was
  // applied stays, no later step runs) and is answered the same way, TEXT
  // being "waf rule push failed: KIND"; when even that reply cannot be
  // made, nothing is sent or reported.
  void OnPushWafRule(const rapidjson::Document& doc,
                     const rapidjson::Value& value);

 protected:
  friend class CSingleton<CWafRule>;
  CWafRule();
  virtual ~CWafRule();

 private:
  friend class CWafRuleTestPeer;
  // The manager pulls the rules through the unguarded form.
  friend class CQuarnMgr;

  CWafRule(const CWafRule&) = delete;
  CWafRule& operator=(const CWafRule&) = delete;

  // PullWafRule and the push's steps without the operations' boundary: an
  // exception goes on to the operation the host called.
  bool SendPullRequest();
  bool ApplyRules(const rapidjson::Value& value, std::string& err);
  // Hands the engine the rule text of rule set `type`.
  static bool LoadRuleText(const std::string& text, int type, std::string& err);

  // Rule set `type` from the array root[key]: a missing member changes
  // nothing, an empty array clears the set, otherwise the whole array
  // replaces it. An invalid array reaches the engine in no part.
  bool HandleWafRuleUpdate(const rapidjson::Value& root, const std::string& key,
                           int type, std::string& err);
  // Hands the engine one text holding all `rules` ("totcnt=N\n\n" and each
  // rule followed by "\n\n"); an empty list is no call and true. The form
  // for rules already collected as strings. Nothing of the module calls it:
  // a push writes the same text straight from the document
  // (HandleWafRuleUpdate) rather than copying its rules into a list first,
  // with the same writer. It stays, as the class's members are exported.
  bool NotifyRuleUpdate(std::list<std::string>& rules, int type,
                        std::string& err);
  bool ClearRule(int type, std::string& err);

  // The protected ports from root["port"] ("80|443"); a missing or empty
  // text changes nothing. Any other text replaces the engine's list, also
  // when no port of it is usable.
  bool HandleWafPortUpdate(const rapidjson::Value& root, std::string& err);
  // Appends the decimal port numbers (1..65535) of `text`, split at '|', in
  // text order; empty parts, parts that are no number and numbers outside
  // that range are dropped.
  void SplitPortConf(const std::string& text, std::list<unsigned>& ports);
};

#endif  // KIVORQUARN_WAFRULE_H_
