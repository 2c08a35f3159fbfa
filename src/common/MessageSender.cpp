#include "common/MessageSender.h"

#include <string>

#include <atomic>

#include "common/JsonUtil.h"
#include "common/Log.h"
#include "host/kivorNetWork.h"

namespace {

std::atomic<bool> g_bNoNetworkLogged{false};

// The agent makes its network instance when its library is loaded; an agent
// that makes it later, or has removed it, gets its messages refused rather
// than a call through null. Logged the first time only.
CNetWork* Network() {
  CNetWork* network = CSingleton<CNetWork>::GetInstance();
  if (network == nullptr && !g_bNoNetworkLogged.exchange(true)) {
    QUARN_LOG(2,
              "the agent's network library has no instance: messages "
              "are not sent");
  }
  return network;
}

}  // namespace

bool SendJsonText(const char* type, const rapidjson::StringBuffer& body) {
  return SendJsonText(std::string(type),
                      std::string(body.GetString(), body.GetSize()));
}

bool SendJsonText(const std::string& type, const std::string& body) {
  CNetWork* network = Network();
  return network != nullptr && network->SendNetMessage(type, body);
}

bool SendJsonMessage(const char* type, const rapidjson::Value& body) {
  rapidjson::StringBuffer buffer;
  if (!SerializeJson(body, buffer)) return false;
  return SendJsonText(type, buffer);
}
