// EngineEvent: the record the engine library hands its callback.
#ifndef KIVORQUARN_EVENTS_ENGINEEVENT_H_
#define KIVORQUARN_EVENTS_ENGINEEVENT_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

// The record the engine hands its callback, read in place during the call.
// Its layout is the engine library's wire format (little-endian, as the
// 32-bit engine lays it out), so every field is read at its byte offset
// rather than through a struct, which would differ between the builds. A
// reader checks nothing: the engine states the lengths, and the record
// must hold the fields that its type and sub-type imply. The one thing that
// can be told without reading past the header is a stated length that no
// record can have, which the *Fits() tests answer.
class EngineEvent {
 public:
  // The fields' byte offsets from the record's start. Bytes 0..3 hold a
  // sequence number and 8..19 nothing; the module reads neither.
  static constexpr size_t kTypeOffset = 4;
  static constexpr size_t kSubTypeOffset = 20;
  // Log line (type 2, sub-type 1).
  static constexpr size_t kLogTextLengthOffset = 28;
  static constexpr size_t kLogTextOffset = 32;
  // Diagnostic (type 4, sub-type 0): a count, then that many int32 counters.
  static constexpr size_t kCounterCountOffset = 28;
  static constexpr size_t kCountersOffset = 32;
  static constexpr size_t kCounterSize = 4;
  // Rule hit (type 4, sub-type 2).
  static constexpr size_t kSourceIpOffset = 24;
  static constexpr size_t kDestIpOffset = 28;
  static constexpr size_t kSourcePortOffset = 32;
  static constexpr size_t kDestPortOffset = 34;
  static constexpr size_t kActionOffset = 36;
  static constexpr size_t kRuleIdOffset = 40;
  static constexpr size_t kRuleIdSize = 40;
  static constexpr size_t kPayloadLengthOffset = 80;
  static constexpr size_t kPayloadOffset = 84;

  // The types and sub-types that the module tells apart. Types 3, 5 and 6
  // are the engine's too, but carry nothing the module needs.
  static constexpr int32_t kTypeLog = 2;
  static constexpr int32_t kTypeWaf = 4;
  static constexpr int32_t kTypeOtherFirst = 3;
  static constexpr int32_t kTypeOtherSecond = 5;
  static constexpr int32_t kTypeOtherThird = 6;
  static constexpr int32_t kLogSubTypeIgnored = 0;
  static constexpr int32_t kLogSubTypeLine = 1;
  static constexpr int32_t kWafSubTypeDiagnostic = 0;
  static constexpr int32_t kWafSubTypeRuleHit = 2;

  explicit EngineEvent(const void* record)
      : m_pRecord(static_cast<const unsigned char*>(record)) {}

  int32_t Type() const { return Int32(kTypeOffset); }
  int32_t SubType() const { return Int32(kSubTypeOffset); }

  // Log line: the text, without a terminating NUL.
  uint32_t LogTextLength() const { return Uint32(kLogTextLengthOffset); }
  const char* LogText() const { return Bytes(kLogTextOffset); }
  bool LogTextFits() const {
    return FieldFits(kLogTextOffset, LogTextLength());
  }

  // Diagnostic.
  int32_t CounterCount() const { return Int32(kCounterCountOffset); }
  int32_t Counter(int index) const {
    return Int32(kCountersOffset + kCounterSize * static_cast<size_t>(index));
  }

  // Rule hit. Addresses and ports in network order.
  uint32_t SourceIp() const { return Uint32(kSourceIpOffset); }
  uint32_t DestIp() const { return Uint32(kDestIpOffset); }
  uint16_t SourcePort() const { return Uint16(kSourcePortOffset); }
  uint16_t DestPort() const { return Uint16(kDestPortOffset); }
  uint32_t Action() const { return Uint32(kActionOffset); }
  // Up to its first NUL; all kRuleIdSize bytes of the field when it holds
  // none. The view refers to the record.
  std::string RuleId() const { return std::string(RuleIdView()); }
  std::string_view RuleIdView() const;
  uint32_t PayloadLength() const { return Uint32(kPayloadLengthOffset); }
  const char* Payload() const { return Bytes(kPayloadOffset); }
  bool PayloadFits() const {
    return FieldFits(kPayloadOffset, PayloadLength());
  }

  // Whether the length that the record states can be: a log line's text
  // and a rule hit's payload, tested before either is read; other records
  // state none and pass.
  bool StatedLengthFits() const;

  // Whether `length` bytes at `offset` from a record at address `start` can
  // be a field of it: the length is below 2^31 (no record is that large, and
  // a 32-bit string cannot hold it) and the field ends within the address
  // space.
  static bool FieldFitsAt(uintptr_t start, size_t offset, uint32_t length);

 private:
  bool FieldFits(size_t offset, uint32_t length) const {
    return FieldFitsAt(reinterpret_cast<uintptr_t>(m_pRecord), offset, length);
  }
  uint32_t Uint32(size_t offset) const;
  uint16_t Uint16(size_t offset) const;
  int32_t Int32(size_t offset) const {
    return static_cast<int32_t>(Uint32(offset));
  }
  const char* Bytes(size_t offset) const {
    return reinterpret_cast<const char*>(m_pRecord + offset);
  }

  const unsigned char* m_pRecord;
};

#endif  // KIVORQUARN_EVENTS_ENGINEEVENT_H_
