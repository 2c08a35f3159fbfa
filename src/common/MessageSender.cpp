/*
 * Both text forms end in the same SendNetMessage call; the JSON form fills a local buffer and goes
 * through the first of them.
 */
#include "common/MessageSender.h"

#include <string>

#include "common/JsonUtil.h"
#include "host/kivorNetWork.h"

// Passing the size keeps the body from being cut at a NUL byte.
bool SendJsonText(const char* type, const rapidjson::StringBuffer& body) {
  return CSingleton<CNetWork>::GetInstance()->SendNetMessage(
      std::string(type), std::string(body.GetString(), body.GetSize()));
}

bool SendJsonText(const std::string& type, const std::string& body) {
  return CSingleton<CNetWork>::GetInstance()->SendNetMessage(type, body);
}

bool SendJsonMessage(const char* type, const rapidjson::Value& body) {
  rapidjson::StringBuffer buffer;
  if (!SerializeJson(body, buffer)) return false;
  return SendJsonText(type, buffer);
}
