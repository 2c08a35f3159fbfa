// Engine event records of any type, sub-type and content, several per
// input, so that rule hits fill batches and diagnostics reach their report.
//
// Input: one byte of settings (bits 0-6: the hit batch size, 1 + n % 20;
// bit 7: hit reporting off), then records, each a 2-byte little-endian size
// and that many bytes (the last one takes what is left).
//
// The engine hands over a pointer, never a size: the module reads the
// fixed fields of a record's type and, for a log line and a rule hit, as
// many bytes as the record states. Each record is delivered in a buffer of
// exactly the size the engine would have filled, so a read past it shows
// under the sanitizers:
//   - shorter than its type's fixed part: zero-filled up to it (an engine
//     record always has its fixed fields);
//   - a stated length of 2^31 or more: no record can hold it; delivered as
//     it is, and a log line must be refused with -1 (a rule hit answers 0
//     whatever happened) without reading the text;
//   - a possible stated length past the record's own bytes: zero-filled up
//     to the stated end, so the module may read what it was promised --
//     up to 64 KiB, the largest IP datagram and more than any payload the
//     engine captures. Longer ones are not delivered: the harness cannot
//     hand over gigabytes per record, and reading exactly the stated bytes
//     is what the smaller ones already check.
// (A possible length that reaches past the end of the address space needs
// a record near that end; an allocation never sits there, so the harness
// cannot make one.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "engine_event.h"
#include "events/EngineEventGate.h"
#include "events/QuarnCallback.h"
#include "settings/QuarnConfig.h"

namespace {

const size_t kMaxStatedLength = size_t{64} * 1024;
const uint32_t kImpossibleLength = 0x80000000u;
const int kMaxEventsPerInput = 64;

struct Layout {
  size_t fixed;      // bytes the module reads for the record's type
  size_t length_at;  // offset of the stated length; 0: none
  size_t data_at;    // where the counted bytes begin
  bool log_line;
};

Layout LayoutOf(const std::vector<unsigned char>& record) {
  const int32_t type =
      quarnsim::GetInt32(record.data(), quarnsim::kEventTypeOffset);
  const int32_t subtype =
      quarnsim::GetInt32(record.data(), quarnsim::kEventSubTypeOffset);
  if (type == quarnsim::kEventTypeLog && subtype == quarnsim::kLogSubTypeLine) {
    return {quarnsim::kLogTextOffset, quarnsim::kLogLengthOffset,
            quarnsim::kLogTextOffset, true};
  }
  if (type == quarnsim::kEventTypeWaf &&
      subtype == quarnsim::kWafSubTypeRuleHit) {
    return {quarnsim::kHitPayloadOffset, quarnsim::kHitPayloadLengthOffset,
            quarnsim::kHitPayloadOffset, false};
  }
  if (type == quarnsim::kEventTypeWaf &&
      subtype == quarnsim::kWafSubTypeDiagnostic) {
    // The counters are there when the record says it holds the engine's 11.
    size_t fixed = quarnsim::kDiagnosticCountersOffset;
    if (record.size() >= fixed &&
        quarnsim::GetInt32(record.data(), quarnsim::kDiagnosticCountOffset) ==
            quarnsim::kDiagnosticCounterCount) {
      fixed += 4 * static_cast<size_t>(quarnsim::kDiagnosticCounterCount);
    }
    return {fixed, 0, 0, false};
  }
  return {quarnsim::kEventHeaderSize, 0, 0, false};
}

void Deliver(const uint8_t* bytes, size_t size) {
  std::vector<unsigned char> record(bytes, bytes + size);
  if (record.size() < quarnsim::kEventHeaderSize)
    record.resize(quarnsim::kEventHeaderSize, 0);
  Layout layout = LayoutOf(record);
  if (record.size() < layout.fixed) record.resize(layout.fixed, 0);
  layout = LayoutOf(record);  // a diagnostic's count may have been padded in
  if (record.size() < layout.fixed) record.resize(layout.fixed, 0);

  bool impossible = false;
  if (layout.length_at != 0) {
    const uint32_t stated =
        quarnsim::GetUint32(record.data(), layout.length_at);
    if (stated >= kImpossibleLength) {
      impossible = true;
    } else if (layout.data_at + stated > record.size()) {
      if (stated > kMaxStatedLength) return;
      record.resize(layout.data_at + stated, 0);
    }
  }
  // Exactly the record's bytes in a block of their own (a vector's
  // capacity may run past its size unseen).
  std::unique_ptr<unsigned char[]> block(new unsigned char[record.size()]);
  std::memcpy(block.get(), record.data(), record.size());
  const int result = OnEngineEvent(block.get());
  if (impossible && layout.log_line) {
    kqfuzz::Check(result == -1,
                  "a log line of impossible length is refused with -1");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    CSingleton<CQuarnCallback>::NewInstance();
    CSingleton<CQuarnConfig>::NewInstance()->SetDiagnostic(2);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;

  CQuarnConfig* config = CSingleton<CQuarnConfig>::GetInstance();
  config->SetWafPacketCount(1 + (data[0] & 0x7F) %
                                    CQuarnConfig::kMaxWafPacketCount);
  config->SetRpWaf((data[0] & 0x80) == 0);

  size_t pos = 1;
  for (int events = 0; pos < size && events < kMaxEventsPerInput; ++events) {
    size_t n = data[pos];
    if (pos + 1 < size) n |= static_cast<size_t>(data[pos + 1]) << 8;
    pos += 2;
    if (pos > size) pos = size;
    if (n > size - pos) n = size - pos;
    Deliver(data + pos, n);
    pos += n;
  }
  CSingleton<CQuarnCallback>::GetInstance()->FlushRuleHits();
  return 0;
}
