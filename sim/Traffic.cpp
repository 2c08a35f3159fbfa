/*
 * Turns a text of JSON lines into requests, all or none. ReadTraffic cuts the text into lines and
 * gives each one that isn't blank to ReadRequest, which parses the JSON, checks the members and
 * passes the addresses to ReadEndpoint and hex payloads to ReadHex. The small readers take what
 * they accept off the front of a view, so each continues where the one before stopped. The first
 * failure supplies the error text and ends the run.
 */
#include "Traffic.h"

#include <string_view>
#include <utility>

#include "rapidjson/document.h"
#include "rapidjson/error/en.h"

namespace quarnsim {

namespace {

// Up to `max_digits` decimal digits from the front of *text, at most `max`.
bool ReadNumber(std::string_view* text, size_t max_digits, uint32_t max,
                uint32_t* value) {
  size_t digits = 0;
  uint32_t n = 0;
  // The digit cap keeps n far from overflow: five digits reach 99999 at most. A digit beyond the
  // cap stays in the text and fails the caller's next check, as in "1234.0.0.1", where 123 is read
  // and '.' is expected but '4' found.
  while (digits < text->size() && digits < max_digits &&
         (*text)[digits] >= '0' && (*text)[digits] <= '9') {
    n = n * 10 + static_cast<uint32_t>((*text)[digits] - '0');
    ++digits;
  }
  if (digits == 0 || n > max) return false;
  text->remove_prefix(digits);
  *value = n;
  return true;
}

bool Expect(std::string_view* text, char c) {
  if (text->empty() || text->front() != c) return false;
  text->remove_prefix(1);
  return true;
}

// "a.b.c.d:port".
bool ReadEndpoint(std::string_view text, uint32_t* ip, uint16_t* port) {
  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t part;
    if (i > 0 && !Expect(&text, '.')) return false;
    if (!ReadNumber(&text, 3, 255, &part)) return false;
    address = (address << 8) | part;
  }
  uint32_t number;
  if (!Expect(&text, ':') || !ReadNumber(&text, 5, 65535, &number) ||
      !text.empty()) {
    return false;
  }
  *ip = address;
  *port = static_cast<uint16_t>(number);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make one byte, so "4a6F" gives 0x4A 0x6F. On a bad digit *bytes keeps what was
// decoded up to there; the caller has to discard it.
bool ReadHex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// The view points into the JSON document and must not outlive it. Taking the stored length keeps
// text after an embedded NUL.
std::string_view View(const rapidjson::Value& value) {
  return std::string_view(value.GetString(), value.GetStringLength());
}

bool IsBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

bool ReadRequest(std::string_view line, Request* request, std::string* error) {
  rapidjson::Document doc;
  // The length has to be passed, because the line is a slice of a larger text and has no NUL of
  // its own.
  doc.Parse(line.data(), line.size());
  if (doc.HasParseError()) {
    *error = std::string("not JSON: ") +
             rapidjson::GetParseError_En(doc.GetParseError()) + " (column " +
             std::to_string(doc.GetErrorOffset() + 1) + ")";
    return false;
  }
  if (!doc.IsObject()) {
    *error = "not a JSON object";
    return false;
  }
  bool have_payload = false;
  for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
    const std::string name(it->name.GetString(), it->name.GetStringLength());
    if (name != "src" && name != "dst" && name != "payload" &&
        name != "payload_hex") {
      *error = "unknown member \"" + name + "\"";
      return false;
    }
    if (!it->value.IsString()) {
      *error = "\"" + name + "\" is not a string";
      return false;
    }
    if (name == "payload" || name == "payload_hex") {
      // One flag serves both names, so a second payload member is refused even when it repeats the
      // first one's name.
      if (have_payload) {
        *error = "both \"payload\" and \"payload_hex\"";
        return false;
      }
      have_payload = true;
      if (name == "payload") {
        request->payload.assign(it->value.GetString(),
                                it->value.GetStringLength());
      } else if (!ReadHex(View(it->value), &request->payload)) {
        *error = "\"payload_hex\" is not an even number of hex digits";
        return false;
      }
    }
  }
  // By now the loop has shown every member to be a string, which View relies on.
  const auto src = doc.FindMember("src");
  const auto dst = doc.FindMember("dst");
  if (src == doc.MemberEnd() || dst == doc.MemberEnd() || !have_payload) {
    *error = "needs \"src\", \"dst\" and \"payload\" or \"payload_hex\"";
    return false;
  }
  if (!ReadEndpoint(View(src->value), &request->source_ip,
                    &request->source_port)) {
    *error = "\"src\" is not ADDRESS:PORT";
    return false;
  }
  if (!ReadEndpoint(View(dst->value), &request->dest_ip, &request->dest_port)) {
    *error = "\"dst\" is not ADDRESS:PORT";
    return false;
  }
  return true;
}

}  // namespace

bool ReadTraffic(const char* text, size_t len, std::vector<Request>* requests,
                 int* line, std::string* error) {
  requests->clear();
  std::string_view rest(text, len);
  int number = 0;
  while (!rest.empty()) {
    // Counted before blank lines are skipped, so a reported number matches the line's place in the
    // text.
    ++number;
    const size_t end = rest.find('\n');
    std::string_view current = rest.substr(0, end);
    // A last line without '\n' empties rest, which ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
    if (IsBlank(current)) continue;
    // A fresh object for each line, since ReadRequest fills it step by step and may fail with part
    // of it written.
    Request request;
    if (!ReadRequest(current, &request, error)) {
      *line = number;
      requests->clear();
      return false;
    }
    requests->push_back(std::move(request));
  }
  return true;
}

}  // namespace quarnsim
