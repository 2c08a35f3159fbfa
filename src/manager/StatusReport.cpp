#include "manager/StatusReport.h"

#include "common/MessageSender.h"

void SendQuarnStatus(bool waf_alive) {
  rapidjson::Document allocatorOwner;
  rapidjson::Value root(rapidjson::kObjectType);
  // The server reads a number here, not a JSON boolean.
  root.AddMember("waf_alive", waf_alive ? 1 : 0, allocatorOwner.GetAllocator());
  SendJsonMessage("T_MSG_QUARN_STATUS", root);
}
