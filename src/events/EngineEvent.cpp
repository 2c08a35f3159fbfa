#include "events/EngineEvent.h"

#include <cstring>
#include <limits>

namespace {

// No record is this large, and a 32-bit string cannot hold it.
const uint32_t kStatedLengthLimit = 0x80000000u;

}  // namespace

uint32_t EngineEvent::Uint32(size_t offset) const {
  uint32_t value;
  std::memcpy(&value, m_pRecord + offset, sizeof(value));
  return value;
}

uint16_t EngineEvent::Uint16(size_t offset) const {
  uint16_t value;
  std::memcpy(&value, m_pRecord + offset, sizeof(value));
  return value;
}

std::string_view EngineEvent::RuleIdView() const {
  const char* field = Bytes(kRuleIdOffset);
  const void* nul = std::memchr(field, '\0', kRuleIdSize);
  const size_t size =
      nul != nullptr
          ? static_cast<size_t>(static_cast<const char*>(nul) - field)
          : kRuleIdSize;
  return std::string_view(field, size);
}

bool EngineEvent::StatedLengthFits() const {
  const int32_t type = Type();
  const int32_t subType = SubType();
  if (type == kTypeLog && subType == kLogSubTypeLine) return LogTextFits();
  if (type == kTypeWaf && subType == kWafSubTypeRuleHit) return PayloadFits();
  return true;
}

bool EngineEvent::FieldFitsAt(uintptr_t start, size_t offset, uint32_t length) {
  if (length >= kStatedLengthLimit) return false;
  if (length == 0) return true;
  // Below the limit, offset + length cannot overflow; the field's last byte
  // must still be an address.
  const uintptr_t room = std::numeric_limits<uintptr_t>::max() - start;
  return offset + length - 1 <= room;
}
