#include "common/JsonUtil.h"

#include "rapidjson/writer.h"

bool SerializeJson(const rapidjson::Value& value,
                   rapidjson::StringBuffer& buffer) {
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  return value.Accept(writer);
}

bool IsStringMember(const rapidjson::Value& object,
                    rapidjson::Value::ConstMemberIterator found) {
  // MemberEnd() is only defined on objects; a lookup result can only have
  // come from one.
  return object.IsObject() && found != object.MemberEnd() &&
         found->value.IsString();
}
