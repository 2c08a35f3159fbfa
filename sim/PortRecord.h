// protect_ports' record, read at its byte offsets.
#ifndef KIVORQUARN_SIM_PORTRECORD_H_
#define KIVORQUARN_SIM_PORTRECORD_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace quarnsim {

// The record: offset 0 uint32 type (2), offset 4 uint32 port count n
// (machine order), then n uint16 ports in network byte order; 8 + 2n bytes,
// no padding after the header whatever the platform's struct layout.
constexpr size_t kPortRecordHeaderSize = 8;
constexpr uint32_t kPortRecordType = 2;
constexpr uint32_t kMaxPortCount = 65535;

struct PortRecordHeader {
  uint32_t type = 0;
  uint32_t count = 0;
};

PortRecordHeader ReadPortRecordHeader(const void* record);

// Size of the record whose header is `header`: 8 + 2n for a count the
// engine takes, else only the header (the rest is not to be trusted).
size_t PortRecordSize(const PortRecordHeader& header);

// The ports in host order; the record must hold header.count of them.
std::vector<uint16_t> ReadPorts(const void* record,
                                const PortRecordHeader& header);

}  // namespace quarnsim

#endif  // KIVORQUARN_SIM_PORTRECORD_H_
