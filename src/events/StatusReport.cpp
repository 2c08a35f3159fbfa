/*
 * Sends the caller's WAF-alive flag as a one-member JSON object through the agent's network
 * library.
 */
#include "events/StatusReport.h"

#include <string>

#include "common/JsonUtil.h"
#include "host/kivorNetWork.h"

void SendQuarnStatus(bool waf_alive) {
  // Declared before root because root's member array lives in this document's pool, which must
  // outlast it.
  rapidjson::Document allocatorOwner;
  rapidjson::Value root(rapidjson::kObjectType);
  // The server reads a number here, not a JSON boolean.
  root.AddMember("waf_alive", waf_alive ? 1 : 0, allocatorOwner.GetAllocator());

  rapidjson::StringBuffer buffer;
  if (!SerializeJson(root, buffer)) return;
  const std::string type("T_MSG_QUARN_STATUS");
  const std::string body(buffer.GetString(), buffer.GetSize());
  CSingleton<CNetWork>::GetInstance()->SendNetMessage(type, body);
}
