/*
 * Merges two sources into one stream: message lines that others write to a file, and the lines
 * made here for results and error codes. Each of the latter first relays the file from the stored
 * offset, then writes itself, all under one lock, which fixes the order. Relayed lines are also
 * parsed and counted for the summary. Open must come first, since it empties the file and resets
 * the offset.
 */
#include "Output.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace quarnhost {

namespace {

// The first column is as wide as the longest name, in bytes. Rows come out sorted because the map
// is.
void PrintTable(std::FILE* out, const char* title,
                const std::map<std::string, int>& rows) {
  std::fprintf(out, "%s\n", title);
  if (rows.empty()) {
    std::fprintf(out, "  (none)\n");
    return;
  }
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& row : rows) {
    std::fprintf(out, "  %-*s  %d\n", static_cast<int>(width),
                 row.first.c_str(), row.second);
  }
}

}  // namespace

Output::Output(std::string messages_path, std::FILE* out)
    : m_path(std::move(messages_path)), m_out(out) {}

Output::~Output() { std::remove(m_path.c_str()); }

bool Output::Open() {
  std::lock_guard<std::mutex> lock(m_mu);
  std::FILE* file = std::fopen(m_path.c_str(), "wb");
  if (file == nullptr) return false;
  // The file was just truncated, so reading starts over. It is closed again at once, and each
  // relay reopens it by name.
  m_offset = 0;
  return std::fclose(file) == 0;
}

void Output::RelayMessages() {
  std::lock_guard<std::mutex> lock(m_mu);
  RelayLocked();
}

void Output::RelayLocked() {
  std::ifstream in(m_path, std::ios::binary);
  // An unreadable file leaves the offset alone, so a later relay resumes at the same place.
  if (!in) return;
  in.seekg(m_offset);
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos;
       end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    WriteLocked(line);
    CountMessageLocked(line);
    start = end + 1;
  }
  // Advances past the last newline only. With "ab\ncd" one line is written and the offset grows by
  // 3, so "cd" is read again once its newline is there.
  m_offset += static_cast<long long>(start);
}

void Output::WriteLocked(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), m_out);
  std::fputc('\n', m_out);
  std::fflush(m_out);
}

// The line has already been written, so whatever is malformed here is merely not counted.
void Output::CountMessageLocked(const std::string& line) {
  rapidjson::Document doc;
  doc.Parse(line.data(), line.size());
  // A failed parse leaves the document null, so this covers broken JSON as well.
  if (!doc.IsObject()) return;
  const auto type = doc.FindMember("type");
  if (type == doc.MemberEnd() || !type->value.IsString()) return;
  const std::string name = type->value.GetString();
  // Counted by type before the body is looked at, so a hit message with an unusable body still
  // counts as a message.
  ++m_types[name];
  if (name != "T_MSG_WAF_RULE_HIT") return;
  const auto body = doc.FindMember("body");
  if (body == doc.MemberEnd() || !body->value.IsObject()) return;
  const auto payload = body->value.FindMember("payload");
  if (payload == body->value.MemberEnd() || !payload->value.IsArray()) return;
  for (const rapidjson::Value& hit : payload->value.GetArray()) {
    if (!hit.IsObject()) continue;
    const auto id = hit.FindMember("rule_id");
    if (id != hit.MemberEnd() && id->value.IsString()) {
      // One message can carry several hits: a payload with two entries of the same rule_id adds 2
      // to that rule but 1 to the message type.
      ++m_hits[std::string(id->value.GetString(), id->value.GetStringLength())];
    }
  }
}

void Output::CommandResult(const char* name, int result) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("command");
  writer.String(name);
  writer.Key("result");
  writer.Int(result);
  writer.EndObject();
  std::lock_guard<std::mutex> lock(m_mu);
  // The mutex is not recursive, so the public RelayMessages would deadlock here.
  RelayLocked();
  WriteLocked(buffer.GetString());
}

void Output::RunningResult(bool quarn, bool waf) {
  std::lock_guard<std::mutex> lock(m_mu);
  RelayLocked();
  WriteLocked(std::string("{\"command\":\"running\",\"quarn\":") +
              (quarn ? "1" : "0") + ",\"waf\":" + (waf ? "1" : "0") + "}");
}

void Output::ErrorCode(const std::string& text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("error_code");
  // The explicit length keeps an embedded NUL in the text, which is then escaped instead of ending
  // the string.
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  writer.EndObject();
  std::lock_guard<std::mutex> lock(m_mu);
  RelayLocked();
  WriteLocked(std::string(buffer.GetString(), buffer.GetSize()));
  ++m_errorCodes[text];
}

void Output::WriteSummary(std::FILE* out) {
  std::lock_guard<std::mutex> lock(m_mu);
  PrintTable(out, "messages by type:", m_types);
  PrintTable(out, "rule hits by rule id:", m_hits);
  PrintTable(out, "error codes:", m_errorCodes);
  std::fflush(out);
}

}  // namespace quarnhost
