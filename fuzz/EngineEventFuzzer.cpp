// Engine event records of any type, sub-type and content. The engine states
// the length of a log text and of a hit's payload; the module reads that
// many bytes, so the harness keeps the stated lengths inside the record it
// delivers and fuzzes everything else.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_event.h"
#include "events/QuarnCallback.h"
#include "settings/QuarnConfig.h"

namespace {

void ClampLength(std::vector<unsigned char>& record, size_t length_at, size_t data_at) {
  if (record.size() < length_at + 4) return;
  const size_t room = record.size() > data_at ? record.size() - data_at : 0;
  uint32_t length;
  std::memcpy(&length, record.data() + length_at, 4);
  if (length > room) length = static_cast<uint32_t>(room);
  std::memcpy(record.data() + length_at, &length, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    CSingleton<CQuarnCallback>::NewInstance();
    CSingleton<CQuarnConfig>::NewInstance()->SetWafPacketCount(3);
    CSingleton<CQuarnConfig>::NewInstance()->SetDiagnostic(2);
    return true;
  }();
  (void)ready;

  // Room for the largest fixed part (a hit's 84 bytes) and whatever follows.
  std::vector<unsigned char> record(data, data + size);
  const size_t fixed = quarnsim::kHitPayloadOffset;  // also > 32 + 4 * 11
  if (record.size() < fixed) record.resize(fixed, 0);
  int32_t type;
  int32_t subtype;
  std::memcpy(&type, record.data() + 4, 4);
  std::memcpy(&subtype, record.data() + 20, 4);
  if (type == 2 && subtype == 1) {
    ClampLength(record, quarnsim::kLogLengthOffset, quarnsim::kLogTextOffset);
  } else if (type == 4 && subtype == 2) {
    ClampLength(record, quarnsim::kHitPayloadLengthOffset, quarnsim::kHitPayloadOffset);
  }
  // A diagnostic record holds its 11 counters when it says so.
  OnEngineEvent(record.data());
  CSingleton<CQuarnCallback>::GetInstance()->FlushRuleHits();
  return 0;
}
