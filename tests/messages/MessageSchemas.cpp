/*
 * Checks message lines against the JSON schemas built into the program and reports each bad line
 * with its number and a reason. RunValidateMessages reads the files and hands each text to
 * CheckOutput or CheckMarkdown, which pass single lines through CheckInto to CheckLine. That takes
 * the envelope apart and gives the body's own bytes to ValidateBodyText, which calls ValidateBody
 * for the schema, the member order and the extra rule, then compares the spelling. Reasons travel
 * back through the `error` strings into a FileReport, and from there into the exit status. A
 * MessageSchemas is filled by its constructor, and LoadError() has to be looked at before its
 * verdicts count.
 */
#include "tests/messages/MessageSchemas.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "rapidjson/error/en.h"
#include "rapidjson/pointer.h"
#include "rapidjson/schema.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "tests/messages/MessageSchemasData.h"

namespace kqmsg {

namespace {

const char kRuleHitType[] = "T_MSG_WAF_RULE_HIT";
// A value quoted in a reason is cut here: a payload may be long.
const size_t kQuoteLimit = 80;

// The compact text of `value`, as the module's writer makes it.
std::string Compact(const rapidjson::Value& value) {
  // ValidateBodyText compares this text byte for byte with the one received, so the writer chosen
  // here decides which spellings are accepted: no white space, and this writer's escapes.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string Quoted(const rapidjson::Value& value) {
  std::string text = Compact(value);
  // The limit counts bytes and the dots come on top: a text of 80 is quoted whole, one of 200
  // takes 83.
  if (text.size() > kQuoteLimit) text = text.substr(0, kQuoteLimit) + "...";
  return text;
}

std::string PointerText(const rapidjson::Pointer& pointer) {
  rapidjson::StringBuffer buffer;
  // Gives the form "#/payload/0", and "#" for the root, the same form CheckOrder builds by hand.
  pointer.StringifyUriFragment(buffer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string Name(const rapidjson::Value& name) {
  // The length is passed because a JSON string may hold a NUL, at which the plain pointer would
  // end.
  return std::string(name.GetString(), name.GetStringLength());
}

// The member of `object` called `name`, or null.
const rapidjson::Value* Member(const rapidjson::Value& object,
                               const char* name) {
  // FindMember may be called on objects only. The check lets callers pass any schema part, such as
  // a plain `false`, and get null.
  if (!object.IsObject()) return nullptr;
  rapidjson::Value::ConstMemberIterator found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

// What a failing "required" or "additionalProperties" is about; for
// "required" the validator names only the object.
std::string MemberDetail(const std::string& keyword,
                         const rapidjson::Value* schema,
                         const rapidjson::Value* object) {
  if (keyword == "additionalProperties") {
    // The validator points at the member itself.
    return ": a member the schema does not list";
  }
  // Both pointers come from looking up the validator's paths and are null when a path leads
  // nowhere.
  if (schema == nullptr || object == nullptr || !object->IsObject()) return "";
  std::string detail;
  if (keyword == "required") {
    const rapidjson::Value* required = Member(*schema, "required");
    if (required == nullptr || !required->IsArray()) return "";
    // Collects every required name the object lacks: with "required" ["count","payload"] and a
    // body {"count":1} the detail is `: missing "payload"`.
    for (const rapidjson::Value& name : required->GetArray()) {
      if (name.IsString() && !object->HasMember(name)) {
        detail += (detail.empty() ? "" : ", ") + ("\"" + Name(name) + "\"");
      }
    }
    return detail.empty() ? "" : ": missing " + detail;
  }
  // An empty detail tells ValidateBody that it may quote the failing value instead.
  return "";
}

// The members of each object in the order its schema lists them.
bool CheckOrder(const rapidjson::Value& schema, const rapidjson::Value& value,
                const std::string& where, std::string* error) {
  // Walks the members in the order they were written and looks up the place of each in
  // "properties"; that place must not go down. With a, b, c listed, a body with a, c has the
  // places 0, 2 and passes, while c, b has 2, 1 and fails at b. Only "properties" and an "items"
  // object are followed, not schemas under other keywords such as "anyOf".
  const rapidjson::Value* properties = Member(schema, "properties");
  if (properties != nullptr && properties->IsObject() && value.IsObject()) {
    int last = -1;
    std::string lastName;
    for (const auto& member : value.GetObject()) {
      int index = 0;
      rapidjson::Value::ConstMemberIterator it = properties->MemberBegin();
      for (; it != properties->MemberEnd() && it->name != member.name; ++it)
        ++index;
      // A member without a place cannot be out of order; whether it is allowed at all was the
      // validator's decision.
      if (it == properties->MemberEnd()) continue;
      const std::string name = Name(member.name);
      if (index < last) {
        *error = "member \"";
        *error += name;
        *error += "\" of ";
        *error += where;
        *error += " stands after \"";
        *error += lastName;
        *error += "\"";
        return false;
      }
      last = index;
      lastName = name;
      std::string inner = where;
      inner += "/";
      inner += name;
      // Nested values are checked against the member's own part of the schema, and the first
      // misplaced member ends the whole walk, so `error` names just one.
      if (!CheckOrder(it->value, member.value, inner, error)) return false;
    }
  }
  const rapidjson::Value* items = Member(schema, "items");
  if (items != nullptr && items->IsObject() && value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
      if (!CheckOrder(*items, value[i], where + "/" + std::to_string(i), error))
        return false;
    }
  }
  return true;
}

// What no draft-04 keyword can say.
bool CheckRules(const std::string& type, const rapidjson::Value& body,
                std::string* error) {
  // Must run after the validator has accepted the body. The lookups and GetInt64 below need both
  // members present and of the right kind, so the schema of this type has to require an integer
  // "count" and an array "payload".
  if (type != kRuleHitType) return true;
  const rapidjson::Value& count = body["count"];
  const rapidjson::Value& payload = body["payload"];
  if (count.GetInt64() != static_cast<int64_t>(payload.Size())) {
    *error = "\"count\" is " + std::to_string(count.GetInt64()) +
             " but \"payload\" holds " + std::to_string(payload.Size()) +
             " hits";
    return false;
  }
  return true;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A newline ends a line and does not start another: "a\n\nb\n" gives "a", "" and "b". Without
  // this, a file ending in a newline would be reported for a blank last line. A "\r" stays on its
  // line for the callers to handle.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size is compared first, since the subtraction would wrap around for a text shorter than
  // the tail.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void CheckInto(const MessageSchemas& schemas, const std::string& line,
               int number, FileReport* report) {
  std::string type;
  std::string error;
  // Only a valid message adds its type to the report, so an invalid one does not satisfy
  // --every-type. A line of another kind leaves no trace.
  switch (CheckLine(schemas, line, &type, &error)) {
    case LineKind::kMessage:
      ++report->messages;
      report->types.push_back(type);
      break;
    case LineKind::kOther:
      break;
    case LineKind::kInvalid:
      report->findings.push_back({number, error});
      break;
  }
}

}  // namespace

// Lives on the heap and is moved into the map by pointer, so the document keeps its address after
// it was compiled. The document is also read later, for the details of a failure and for the
// member order. It is declared first and thus destroyed last.
struct MessageSchemas::Schema {
  explicit Schema(const char* text) { document.Parse(text); }

  rapidjson::Document document;  // kept: the compiled schema refers to it
  std::unique_ptr<rapidjson::SchemaDocument> compiled;
};

MessageSchemas::MessageSchemas() {
  // The file name doubles as the message type under which a schema is found. A broken schema is
  // left out and noted in m_loadError, joined with "; ", while the rest still load.
  for (int i = 0; i < embedded::kSchemaFileCount; ++i) {
    const embedded::EmbeddedFile& file = embedded::kSchemaFiles[i];
    std::unique_ptr<Schema> schema(new Schema(file.text));
    if (schema->document.HasParseError() || !schema->document.IsObject()) {
      m_loadError +=
          std::string(m_loadError.empty() ? "" : "; ") + file.name +
          ".json: no JSON object (" +
          rapidjson::GetParseError_En(schema->document.GetParseError()) + ")";
      continue;
    }
    schema->compiled.reset(new rapidjson::SchemaDocument(schema->document));
    m_schemas[file.name] = std::move(schema);
  }
}

// Defined here because destroying the stored schemas needs the complete Schema type.
MessageSchemas::~MessageSchemas() {}

std::vector<std::string> MessageSchemas::Types() const {
  std::vector<std::string> types;
  for (const auto& entry : m_schemas) types.push_back(entry.first);
  return types;
}

bool MessageSchemas::ValidateBody(const std::string& type,
                                  const rapidjson::Value& body,
                                  std::string* error) const {
  // `error` is written only on failure. The three checks run from general to special, and the
  // first that fails gives the reason.
  const auto found = m_schemas.find(type);
  if (found == m_schemas.end()) {
    *error = "no schema for the message type \"" + type + "\"";
    return false;
  }
  const Schema& schema = *found->second;
  // The validator keeps the state of one run, so each body gets a new one.
  rapidjson::SchemaValidator validator(*schema.compiled);
  if (!body.Accept(validator)) {
    const std::string keyword = validator.GetInvalidSchemaKeyword();
    const rapidjson::Pointer at = validator.GetInvalidDocumentPointer();
    const rapidjson::Pointer in = validator.GetInvalidSchemaPointer();
    const rapidjson::Value* value = at.Get(body);
    std::string detail = MemberDetail(keyword, in.Get(schema.document), value);
    // Only plain values are quoted, as in `"type" fails at #/count ... : "3"`; for an object or
    // array the path has to do.
    if (detail.empty() && value != nullptr && !value->IsObject() &&
        !value->IsArray()) {
      detail = ": " + Quoted(*value);
    }
    *error = type + ": \"" + keyword + "\" fails at " + PointerText(at) +
             " (schema " + PointerText(in) + ")" + detail;
    return false;
  }
  std::string reason;
  // The order of these calls matters: CheckRules relies on the validation above.
  if (!CheckOrder(schema.document, body, "#", &reason) ||
      !CheckRules(type, body, &reason)) {
    *error = type + ": " + reason;
    return false;
  }
  return true;
}

bool MessageSchemas::ValidateBodyText(const std::string& type,
                                      const std::string& text,
                                      std::string* error) const {
  rapidjson::Document body;
  body.Parse(text.data(), text.size());
  if (body.HasParseError()) {
    *error = type + ": the body is no JSON: " +
             rapidjson::GetParseError_En(body.GetParseError()) + " at byte " +
             std::to_string(body.GetErrorOffset());
    return false;
  }
  // The schema comes before the spelling, so a body wrong in both ways is reported for its
  // content.
  if (!ValidateBody(type, body, error)) return false;
  const std::string compact = Compact(body);
  if (compact != text) {
    size_t at = 0;
    // Finds the first differing byte: for `{"a": 1}` against `{"a":1}` that is 5, the blank. When
    // one text is the start of the other, it is the shorter length.
    while (at < compact.size() && at < text.size() && compact[at] == text[at])
      ++at;
    *error =
        type +
        ": the body is not written as the module writes it (compact, the " +
        "writer's escapes): it differs at byte " + std::to_string(at);
    return false;
  }
  return true;
}

LineKind CheckLine(const MessageSchemas& schemas, const std::string& line,
                   std::string* type, std::string* error) {
  // One "\r" is dropped so that files with CRLF line ends pass the exact comparisons below.
  const std::string text =
      EndsWith(line, "\r") ? line.substr(0, line.size() - 1) : line;
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError()) {
    *error = std::string("no JSON: ") +
             rapidjson::GetParseError_En(doc.GetParseError()) + " at byte " +
             std::to_string(doc.GetErrorOffset());
    return LineKind::kInvalid;
  }
  if (!doc.IsObject()) {
    *error = "no JSON object";
    return LineKind::kInvalid;
  }
  // A "type" member alone makes the line a message. One that also holds "command" is therefore
  // held to the two-member envelope and fails.
  if (doc.HasMember("type")) {
    // The network library's line: exactly the type, then the body as it was
    // handed over.
    const bool envelope = doc.MemberCount() == 2 &&
                          doc.MemberBegin()->name == "type" &&
                          doc.MemberBegin()->value.IsString() &&
                          (doc.MemberBegin() + 1)->name == "body";
    if (!envelope) {
      *error = "a message line is {\"type\":\"TYPE\",\"body\":BODY}";
      return LineKind::kInvalid;
    }
    *type = Name(doc.MemberBegin()->value);
    // Builds the start of the line again from the parsed type, to find where the body begins in
    // the raw text. The body can then be cut out as it was sent; writing the parsed value again
    // would hide the spacing that ValidateBodyText looks for.
    const std::string head =
        "{\"type\":" + Compact(doc.MemberBegin()->value) + ",\"body\":";
    if (text.compare(0, head.size(), head) != 0 || !EndsWith(text, "}")) {
      *error =
          *type + ": not written as the network library writes a message line";
      return LineKind::kInvalid;
    }
    // Takes off the head and the closing brace: in `{"type":"T","body":{}}` the head has 19 of the
    // 22 bytes, which leaves 22 - 19 - 1 = 2, the "{}".
    const std::string body =
        text.substr(head.size(), text.size() - head.size() - 1);
    return schemas.ValidateBodyText(*type, body, error) ? LineKind::kMessage
                                                        : LineKind::kInvalid;
  }
  // Only the presence of these members is checked, not what they hold.
  if (doc.HasMember("command") || doc.HasMember("error_code"))
    return LineKind::kOther;
  *error = "neither a message, a command's result nor an error-code report";
  return LineKind::kInvalid;
}

FileReport CheckOutput(const MessageSchemas& schemas, const std::string& text) {
  FileReport report;
  const std::vector<std::string> lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    // In program output each line has to be a JSON object, so an empty one is a finding; in a CRLF
    // file it arrives as a lone "\r".
    if (lines[i].empty() || lines[i] == "\r") {
      report.findings.push_back({number, "blank line"});
      continue;
    }
    CheckInto(schemas, lines[i], number, &report);
  }
  return report;
}

FileReport CheckMarkdown(const MessageSchemas& schemas,
                         const std::string& text) {
  FileReport report;
  const std::vector<std::string> lines = SplitLines(text);
  bool inFence = false;
  bool jsonFence = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The "\r" and the indent go first, because a fence is recognised by exact comparison:
    // "```json\r" would not open a JSON block.
    std::string line = EndsWith(lines[i], "\r")
                           ? lines[i].substr(0, lines[i].size() - 1)
                           : lines[i];
    const size_t indent = line.find_first_not_of(' ');
    line = indent == std::string::npos ? std::string() : line.substr(indent);
    if (line.compare(0, 3, "```") == 0) {
      // Has to be worked out before inFence is flipped: the other way round an opening fence would
      // count as a closing one and no message would be checked.
      jsonFence = !inFence && line == "```json";
      inFence = !inFence;
      continue;
    }
    // Other lines of a block, such as commands' results, pass without a finding.
    if (jsonFence && line.compare(0, 8, "{\"type\":") == 0) {
      CheckInto(schemas, line, static_cast<int>(i + 1), &report);
    }
  }
  return report;
}

int RunValidateMessages(const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err) {
  // The result is 0 when all is well, 1 for an invalid line or a missing type, and 2 for wrong
  // usage, unusable schemas or an unreadable file.
  bool everyType = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (arg == "--every-type") {
      everyType = true;
    } else if (arg == "--help" || (!arg.empty() && arg[0] == '-')) {
      (arg == "--help" ? out : err)
          << "usage: kq_validate_messages [--every-type] FILE...\n"
             "Checks every message line {\"type\":\"T\",\"body\":B} of each FILE against\n"
             "the body schema of T; a FILE ending in .md is Markdown, whose ```json\n"
             "blocks hold the message lines. --every-type: each type with a schema\n"
             "must occur.\n";
      if (arg != "--help") return 2;
      return 0;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    err << "kq_validate_messages: no file given (--help)\n";
    return 2;
  }

  MessageSchemas schemas;
  if (!schemas.LoadError().empty()) {
    err << "kq_validate_messages: " << schemas.LoadError() << "\n";
    return 2;
  }
  int result = 0;
  std::set<std::string> seen;
  for (const std::string& file : files) {
    // Opened as binary so that the checks see the file's own bytes, line ends included.
    std::ifstream in(file.c_str(), std::ios::binary);
    if (!in.is_open()) {
      err << file << ": cannot be read\n";
      // The other files are still checked. A 2 stays, since the places that set 1 do so only while
      // the result is 0.
      result = 2;
      continue;
    }
    std::stringstream text;
    text << in.rdbuf();
    const FileReport report = EndsWith(file, ".md")
                                  ? CheckMarkdown(schemas, text.str())
                                  : CheckOutput(schemas, text.str());
    for (const Finding& finding : report.findings) {
      err << file << ":" << finding.line << ": " << finding.text << "\n";
    }
    if (!report.findings.empty() && result == 0) result = 1;
    // Collected over all files, so --every-type is met when the types are spread among them.
    seen.insert(report.types.begin(), report.types.end());
    out << file << ": " << report.messages << " valid message(s), "
        << report.findings.size() << " invalid line(s)\n";
  }
  if (everyType) {
    for (const std::string& type : schemas.Types()) {
      if (seen.count(type) == 0) {
        err << "no message of the type " << type << " in the files\n";
        if (result == 0) result = 1;
      }
    }
  }
  return result;
}

const std::string& MessagesMarkdown() {
  // Made on the first call and never deleted, so the reference stays valid even for code that runs
  // while static objects are destroyed.
  static const std::string* text = new std::string(embedded::kMessagesMarkdown);
  return *text;
}

}  // namespace kqmsg
