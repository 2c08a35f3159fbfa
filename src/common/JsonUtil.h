// JSON helpers shared by the units that read pushed documents and build
// outbound messages. Nothing here sends: the senders are in
// common/MessageSender.h.
#ifndef KIVORQUARN_COMMON_JSONUTIL_H_
#define KIVORQUARN_COMMON_JSONUTIL_H_

#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"

// Appends the compact text of `value` to `buffer` (no whitespace, members
// in insertion order) and returns the writer's success. Strings keep every
// byte as it is, except that quotation marks, reverse solidi and control
// characters are escaped; nothing is checked for valid UTF-8. Every message
// the module sends is written this way, and the server relies on it.
bool SerializeJson(const rapidjson::Value& value,
                   rapidjson::StringBuffer& buffer);

// True when `found`, the result of a member lookup in `object`, found a
// member and that member's value is a string.
bool IsStringMember(const rapidjson::Value& object,
                    rapidjson::Value::ConstMemberIterator found);

#endif  // KIVORQUARN_COMMON_JSONUTIL_H_
