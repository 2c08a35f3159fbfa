/*
 * Takes a port record apart by byte offset: the header is copied out first, and its count then
 * sizes both the record and the port list. ReadPorts checks neither the count nor the memory
 * behind it, so the caller must do so beforehand.
 */
#include "PortRecord.h"

#include <cstring>

namespace quarnsim {

PortRecordHeader ReadPortRecordHeader(const void* record) {
  PortRecordHeader header;
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  std::memcpy(&header.type, bytes, 4);
  std::memcpy(&header.count, bytes + 4, 4);
  return header;
}

size_t PortRecordSize(const PortRecordHeader& header) {
  if (header.count > kMaxPortCount) return kPortRecordHeaderSize;
  return kPortRecordHeaderSize + 2 * static_cast<size_t>(header.count);
}

std::vector<uint16_t> ReadPorts(const void* record,
                                const PortRecordHeader& header) {
  const unsigned char* bytes =
      static_cast<const unsigned char*>(record) + kPortRecordHeaderSize;
  std::vector<uint16_t> ports(header.count);
  for (size_t i = 0; i < ports.size(); ++i) {
    // High byte first on every host: the bytes 0x01 0xBB give 1 * 256 + 187 = 443.
    ports[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  return ports;
}

}  // namespace quarnsim
