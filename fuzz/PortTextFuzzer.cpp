// The protected port text of a pushed WAF rule document ("80|443"), any
// bytes at all, NULs and invalid UTF-8 included: it goes through
// SplitPortConf and reaches the running engine as a port record. The record
// must be well formed and hold no more ports than the text has parts, and
// every port in it must be one the text names: a real port (1..65535) whose
// decimal digits stand in the text, not a wider number cut to 16 bits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "kivorQuarn/WafRule.h"
#include "rapidjson/document.h"

namespace {

const size_t kPortRecordHeader = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kqfuzz::BeginDocumentInput();

  rapidjson::Document doc;
  doc.SetObject();
  rapidjson::Value text;
  text.SetString(reinterpret_cast<const char*>(data),
                 static_cast<rapidjson::SizeType>(size), doc.GetAllocator());
  doc.AddMember("port", text, doc.GetAllocator());
  CSingleton<CWafRule>::NewInstance()->OnPushWafRule(doc, doc);

  kqfuzz::Sim& sim = kqfuzz::Sim::Get();
  if (size == 0) {
    kqfuzz::Check(sim.CallCount() == 0, "an empty port text changes nothing");
    return 0;
  }
  kqfuzz::Check(sim.CallCount() == 1, "one engine call for a port text");
  const std::string call = sim.CallText(0);
  kqfuzz::Check(call.compare(0, 16, "protect_ports(2,") == 0,
                "the port text reaches protect_ports");
  const std::string record = sim.CallData(0);
  kqfuzz::Check(record.size() >= kPortRecordHeader,
                "the port record has its header");
  uint32_t count;
  std::memcpy(&count, record.data() + 4, 4);
  kqfuzz::Check(
      record.size() == kPortRecordHeader + 2 * static_cast<size_t>(count),
      "the port record holds exactly its ports");
  size_t parts = 1;
  for (size_t i = 0; i < size; ++i) parts += data[i] == '|' ? 1 : 0;
  kqfuzz::Check(count <= parts, "no more ports than parts of the text");
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* wire =
        reinterpret_cast<const unsigned char*>(record.data()) +
        kPortRecordHeader + 2 * static_cast<size_t>(i);
    const unsigned port = (static_cast<unsigned>(wire[0]) << 8) | wire[1];
    kqfuzz::Check(port != 0, "no port 0 in the record");
    kqfuzz::Check(input.find(std::to_string(port)) != std::string::npos,
                  "each port's digits stand in the text");
  }
  return 0;
}
