// The files compiled into the message checks (generated at configure time
// from docs/schemas/*.json and docs/messages.md).
#ifndef KIVORQUARN_TESTS_MESSAGES_MESSAGESCHEMASDATA_H_
#define KIVORQUARN_TESTS_MESSAGES_MESSAGESCHEMASDATA_H_

namespace kqmsg {
namespace embedded {

struct EmbeddedFile {
  const char* name;  // the message type: the file's name without ".json"
  const char* text;
};

extern const EmbeddedFile kSchemaFiles[];
extern const int kSchemaFileCount;
extern const char kMessagesMarkdown[];

}  // namespace embedded
}  // namespace kqmsg

#endif  // KIVORQUARN_TESTS_MESSAGES_MESSAGESCHEMASDATA_H_
