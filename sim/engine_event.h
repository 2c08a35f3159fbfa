// EngineEvent records: what the engine hands its event callback.
//
// A record is a block of bytes with fields at fixed offsets, little-endian
// (machine order on both targets) and laid out as the 32-bit engine lays it
// out. Builders and readers go through memcpy at those offsets, never
// through a struct, so the native 64-bit build and the 32-bit build produce
// the same bytes. Addresses and ports travel in network byte order.
//
// Header, common to every record:
//    0  uint32  sequence number (the module does not read it)
//    4  int32   event type (2 log, 4 WAF; 3, 5 and 6 exist but carry
//               nothing the module reads)
//    8  12 bytes unused, zero
//   20  int32   sub-type
// Log line (type 2, sub-type 1):
//   24  4 bytes unused
//   28  uint32  text length
//   32  the text, no NUL
// Diagnostic (type 4, sub-type 0):
//   24  4 bytes unused
//   28  int32   number of counters (the engine sends 11)
//   32  the counters, int32 each
// Rule hit (type 4, sub-type 2):
//   24  uint32  source IPv4          28  uint32 destination IPv4
//   32  uint16  source port          34  uint16 destination port
//   36  uint32  action
//   40  rule id, 40 bytes, NUL-padded (an id of 40 bytes has no NUL)
//   80  uint32  payload length
//   84  the payload
//
// Header-only: the simulated engine builds its records with it, and tests
// use it to craft records (malformed ones too) and to read them back.
#ifndef KIVORQUARN_SIM_ENGINE_EVENT_H_
#define KIVORQUARN_SIM_ENGINE_EVENT_H_

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

namespace quarnsim {

typedef std::vector<unsigned char> EventRecord;

// Header.
constexpr size_t kEventSequenceOffset = 0;
constexpr size_t kEventTypeOffset = 4;
constexpr size_t kEventSubTypeOffset = 20;
constexpr size_t kEventHeaderSize = 24;

constexpr int32_t kEventTypeLog = 2;
constexpr int32_t kEventTypeWaf = 4;

constexpr int32_t kLogSubTypeLine = 1;
constexpr int32_t kWafSubTypeDiagnostic = 0;
constexpr int32_t kWafSubTypeRuleHit = 2;

// Log line.
constexpr size_t kLogLengthOffset = 28;
constexpr size_t kLogTextOffset = 32;

// Diagnostic.
constexpr size_t kDiagnosticCountOffset = 28;
constexpr size_t kDiagnosticCountersOffset = 32;
constexpr int kDiagnosticCounterCount = 11;  // what the engine sends

// Rule hit.
constexpr size_t kHitSourceIpOffset = 24;
constexpr size_t kHitDestIpOffset = 28;
constexpr size_t kHitSourcePortOffset = 32;
constexpr size_t kHitDestPortOffset = 34;
constexpr size_t kHitActionOffset = 36;
constexpr size_t kHitRuleIdOffset = 40;
constexpr size_t kHitRuleIdSize = 40;
constexpr size_t kHitPayloadLengthOffset = 80;
constexpr size_t kHitPayloadOffset = 84;

// A rule hit as the engine reports it; addresses and ports in host order.
struct RuleHit {
  uint32_t source_ip = 0;
  uint32_t dest_ip = 0;
  uint16_t source_port = 0;
  uint16_t dest_port = 0;
  uint32_t action = 0;
  std::string rule_id;  // bytes past the 40th are cut off
  std::string payload;
};

// Field access at a byte offset. Writers grow the record as needed, so a
// test can also build a record field by field; readers expect the record to
// hold the field.
inline void PutUint32(EventRecord* record, size_t offset, uint32_t value) {
  if (record->size() < offset + 4) record->resize(offset + 4);
  std::memcpy(record->data() + offset, &value, 4);
}

inline void PutInt32(EventRecord* record, size_t offset, int32_t value) {
  PutUint32(record, offset, static_cast<uint32_t>(value));
}

inline void PutBytes(EventRecord* record, size_t offset, const void* bytes,
                     size_t len) {
  if (record->size() < offset + len) record->resize(offset + len);
  if (len > 0) std::memcpy(record->data() + offset, bytes, len);
}

// Network byte order, written byte by byte: no dependency on the socket
// headers, and the same on both targets.
inline void PutNet32(EventRecord* record, size_t offset, uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24),
                                  static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
  PutBytes(record, offset, bytes, 4);
}

inline void PutNet16(EventRecord* record, size_t offset, uint16_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
  PutBytes(record, offset, bytes, 2);
}

inline uint32_t GetUint32(const unsigned char* record, size_t offset) {
  uint32_t value;
  std::memcpy(&value, record + offset, 4);
  return value;
}

inline int32_t GetInt32(const unsigned char* record, size_t offset) {
  return static_cast<int32_t>(GetUint32(record, offset));
}

inline uint32_t GetNet32(const unsigned char* record, size_t offset) {
  const unsigned char* p = record + offset;
  return (static_cast<uint32_t>(p[0]) << 24) |
         (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline uint16_t GetNet16(const unsigned char* record, size_t offset) {
  const unsigned char* p = record + offset;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// A record of any type: the header, then `body` from offset 24.
inline EventRecord MakeEvent(int32_t type, int32_t subtype, const void* body,
                             size_t len, uint32_t sequence = 0) {
  EventRecord record(kEventHeaderSize, 0);
  PutUint32(&record, kEventSequenceOffset, sequence);
  PutInt32(&record, kEventTypeOffset, type);
  PutInt32(&record, kEventSubTypeOffset, subtype);
  PutBytes(&record, kEventHeaderSize, body, len);
  return record;
}

inline EventRecord MakeLogEvent(const std::string& text,
                                uint32_t sequence = 0) {
  EventRecord record =
      MakeEvent(kEventTypeLog, kLogSubTypeLine, nullptr, 0, sequence);
  PutUint32(&record, kLogLengthOffset, static_cast<uint32_t>(text.size()));
  PutBytes(&record, kLogTextOffset, text.data(), text.size());
  return record;
}

// Writes as many counters as given, so a test can send a count the module
// refuses.
inline EventRecord MakeDiagnosticEvent(const std::vector<int32_t>& counters,
                                       uint32_t sequence = 0) {
  EventRecord record =
      MakeEvent(kEventTypeWaf, kWafSubTypeDiagnostic, nullptr, 0, sequence);
  PutInt32(&record, kDiagnosticCountOffset,
           static_cast<int32_t>(counters.size()));
  for (size_t i = 0; i < counters.size(); ++i) {
    PutInt32(&record, kDiagnosticCountersOffset + 4 * i, counters[i]);
  }
  // No counters: the record still ends where the counters would begin.
  if (record.size() < kDiagnosticCountersOffset) {
    record.resize(kDiagnosticCountersOffset);
  }
  return record;
}

inline EventRecord MakeRuleHitEvent(const RuleHit& hit, uint32_t sequence = 0) {
  EventRecord record =
      MakeEvent(kEventTypeWaf, kWafSubTypeRuleHit, nullptr, 0, sequence);
  PutNet32(&record, kHitSourceIpOffset, hit.source_ip);
  PutNet32(&record, kHitDestIpOffset, hit.dest_ip);
  PutNet16(&record, kHitSourcePortOffset, hit.source_port);
  PutNet16(&record, kHitDestPortOffset, hit.dest_port);
  PutUint32(&record, kHitActionOffset, hit.action);
  const unsigned char no_id[kHitRuleIdSize] = {};
  PutBytes(&record, kHitRuleIdOffset, no_id, kHitRuleIdSize);
  PutBytes(&record, kHitRuleIdOffset, hit.rule_id.data(),
           hit.rule_id.size() < kHitRuleIdSize ? hit.rule_id.size()
                                               : kHitRuleIdSize);
  PutUint32(&record, kHitPayloadLengthOffset,
            static_cast<uint32_t>(hit.payload.size()));
  PutBytes(&record, kHitPayloadOffset, hit.payload.data(), hit.payload.size());
  return record;
}

}  // namespace quarnsim

#endif  // KIVORQUARN_SIM_ENGINE_EVENT_H_
