// What the server may receive: the body schemas of docs/schemas/, and checks
// of message lines against them.
//
// A message line is what the stand-in network library writes for one
// message, {"type":"TYPE","body":BODY}. A body is accepted when
//   - its type has a schema (docs/schemas/TYPE.json) and it validates there
//     (RapidJSON's draft-04 validator);
//   - the members of each object stand in the order the schema lists them
//     (the server reads them in that order; a schema cannot say so);
//   - "count" of a rule-hit batch is the number of hits in its "payload";
// and a line is accepted when, besides, it is written as the module writes
// it: compact, with the writer's escapes, nothing before or after.
//
// The schemas are compiled into this library, so the checks need no files
// at run time and read the same under Wine as natively. Objects of these
// classes are immutable after construction and may be shared by threads.
#ifndef KIVORQUARN_TESTS_MESSAGES_MESSAGESCHEMAS_H_
#define KIVORQUARN_TESTS_MESSAGES_MESSAGESCHEMAS_H_

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "rapidjson/document.h"

namespace kqmsg {

class MessageSchemas {
 public:
  // Compiles every embedded schema. A schema that is no JSON leaves a text
  // in LoadError() and has no entry.
  MessageSchemas();
  ~MessageSchemas();
  MessageSchemas(const MessageSchemas&) = delete;
  MessageSchemas& operator=(const MessageSchemas&) = delete;

  // Empty when every schema compiled.
  const std::string& LoadError() const { return m_loadError; }
  // The message types that have a schema, sorted.
  std::vector<std::string> Types() const;

  // True when `body` may be sent as `type`; otherwise false with the reason
  // in *error (an unknown type, the failing schema keyword with the places
  // in body and schema, a member out of order, a count that does not fit).
  bool ValidateBody(const std::string& type, const rapidjson::Value& body,
                    std::string* error) const;
  // The same for a body's text, which must also be compact JSON written
  // exactly as the module's writer writes it.
  bool ValidateBodyText(const std::string& type, const std::string& text,
                        std::string* error) const;

 private:
  struct Schema;
  std::map<std::string, std::unique_ptr<Schema>> m_schemas;
  std::string m_loadError;
};

// What one output line holds.
enum class LineKind {
  kMessage,  // {"type":...,"body":...}
  kOther,    // a host's command result or error-code report
  kInvalid,  // anything else, or a message that fails its checks
};

// Checks one line of a host's standard output (a trailing CR is ignored).
// Messages are checked in full; {"command":...} and {"error_code":...}
// lines are only recognized. *type gets a message's type, *error the reason
// for kInvalid.
LineKind CheckLine(const MessageSchemas& schemas, const std::string& line,
                   std::string* type, std::string* error);

struct Finding {
  int line;  // 1-based
  std::string text;
};

struct FileReport {
  int messages = 0;                // message lines that passed
  std::vector<std::string> types;  // their types, in order
  std::vector<Finding> findings;   // every line that failed
};

// A host's output (one JSON object per line; blank lines are findings).
FileReport CheckOutput(const MessageSchemas& schemas, const std::string& text);
// A Markdown text: the lines of its ```json blocks that start with
// {"type": are message lines; everything else is prose.
FileReport CheckMarkdown(const MessageSchemas& schemas,
                         const std::string& text);

// The command kq_validate_messages: [--every-type] FILE...
// A file ending in ".md" is read as Markdown, any other as host output.
// Writes "FILE:LINE: reason" to `err` for each failing line and one
// summary line per file to `out`. With --every-type, every type that has a
// schema must occur in the files. Answers 0 all valid, 1 a finding, 2 a
// usage error or an unreadable file.
int RunValidateMessages(const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err);

// The embedded Markdown of docs/messages.md, for the tests of its examples.
const std::string& MessagesMarkdown();

}  // namespace kqmsg

#endif  // KIVORQUARN_TESTS_MESSAGES_MESSAGESCHEMAS_H_
