// The module's one way out to the management server: every message goes to
// the agent's network library from here.
#ifndef KIVORQUARN_COMMON_MESSAGESENDER_H_
#define KIVORQUARN_COMMON_MESSAGESENDER_H_

#include <string>

#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"

// Hands one outbound message to the agent's network library: `type` and the
// serialized body. Returns what the agent answered (the rule pull passes it
// on; the other senders ignore it). SendJsonMessage serializes `body` first
// (SerializeJson) and sends nothing when that fails. While the agent's
// network library has no instance, nothing is sent and the answer is false
// (logged once, level 2). Runs on the caller's thread; the network library
// accepts concurrent callers.
bool SendJsonText(const char* type, const rapidjson::StringBuffer& body);
bool SendJsonText(const std::string& type, const std::string& body);
bool SendJsonMessage(const char* type, const rapidjson::Value& body);

#endif  // KIVORQUARN_COMMON_MESSAGESENDER_H_
