// The EngineEvent builders: the exact bytes of each record, which both
// builds must agree on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_event.h"

namespace quarnsim {
namespace {

// Takes ints so that characters and numbers can stand in one list. Each value keeps only its low
// eight bits.
std::vector<unsigned char> Hex(std::initializer_list<int> bytes) {
  std::vector<unsigned char> out;
  for (int b : bytes) out.push_back(static_cast<unsigned char>(b));
  return out;
}

// The first argument is taken by value, so the function extends its own copy and returns it.
// Nested calls therefore read from the inside out, in the order of the bytes.
std::vector<unsigned char> Cat(std::vector<unsigned char> a,
                               const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<unsigned char> Zeros(size_t n) {
  return std::vector<unsigned char>(n, 0);
}

// The fifth argument comes first in the bytes, low byte first: 0x01020304 becomes 04 03 02 01. The
// type follows at offset 4, twelve zero bytes at 8, the second argument at 20 and the body at 24.
TEST(EngineEventTest, HeaderLayout) {
  const EventRecord record = MakeEvent(5, 7, "abc", 3, 0x01020304);
  const std::vector<unsigned char> expected =
      Cat(Cat(Cat(Hex({0x04, 0x03, 0x02, 0x01, 5, 0, 0, 0}), Zeros(12)),
              Hex({7, 0, 0, 0})),
          Hex({'a', 'b', 'c'}));
  EXPECT_EQ(record, expected);
  // A null body is allowed with length 0, and the record is then the bare header.
  EXPECT_EQ(MakeEvent(-1, 0, nullptr, 0).size(), kEventHeaderSize);
  EXPECT_EQ(GetInt32(MakeEvent(-1, 0, nullptr, 0).data(), kEventTypeOffset),
            -1);
}

TEST(EngineEventTest, LogLineLayout) {
  // The length field at offset 28 counts bytes, here 4, and the two bytes above 0x7F go through
  // unchanged. No NUL follows the text.
  const EventRecord record = MakeLogEvent("hi\xA3\xBA", 9);
  const std::vector<unsigned char> expected = Cat(
      Cat(Cat(Cat(Hex({9, 0, 0, 0, 2, 0, 0, 0}), Zeros(12)), Hex({1, 0, 0, 0})),
          Hex({0, 0, 0, 0, 4, 0, 0, 0})),
      Hex({'h', 'i', 0xA3, 0xBA}));
  EXPECT_EQ(record, expected);
  EXPECT_EQ(MakeLogEvent("").size(), kLogTextOffset)
      << "an empty line ends at 32";
}

TEST(EngineEventTest, DiagnosticLayout) {
  struct Case {
    size_t count;
    size_t size;
  };
  // Each size is 32 + 4 * count: 11 counters give 32 + 44 = 76, and none leave just the 32 bytes.
  const Case cases[] = {{11, 76}, {10, 72}, {12, 80}, {0, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<int32_t> counters;
    // Starting at -3 puts negative, zero and positive counters into the longer cases.
    for (size_t i = 0; i < c.count; ++i)
      counters.push_back(static_cast<int32_t>(i) - 3);
    const EventRecord record = MakeDiagnosticEvent(counters);
    // This has to stop the test on a mismatch, because the reads below rely on the record being
    // that long.
    ASSERT_EQ(record.size(), c.size);
    EXPECT_EQ(GetInt32(record.data(), kEventTypeOffset), kEventTypeWaf);
    EXPECT_EQ(GetInt32(record.data(), kEventSubTypeOffset),
              kWafSubTypeDiagnostic);
    EXPECT_EQ(GetInt32(record.data(), kDiagnosticCountOffset),
              static_cast<int32_t>(c.count));
    for (size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(GetInt32(record.data(), kDiagnosticCountersOffset + 4 * i),
                counters[i]);
    }
  }
  // Negative counters in machine order: -3 is FD FF FF FF.
  const EventRecord one = MakeDiagnosticEvent({-3});
  EXPECT_EQ(std::vector<unsigned char>(one.begin() + 32, one.end()),
            Hex({0xFD, 0xFF, 0xFF, 0xFF}));
}

TEST(EngineEventTest, RuleHitLayout) {
  // Two byte orders meet in this record. Addresses and ports are stored high byte first, so 443
  // (0x01BB) becomes 01 BB, while the action is stored low byte first, so 0x00000102 becomes 02 01
  // 00 00.
  RuleHit hit;
  hit.source_ip = 0xC0A80001;  // 192.168.0.1
  hit.dest_ip = 0x0A000002;    // 10.0.0.2
  hit.source_port = 0xC738;    // 51000
  hit.dest_port = 443;
  hit.action = 0x00000102;
  hit.rule_id = "id-7";
  hit.payload = "GET";
  const EventRecord record = MakeRuleHitEvent(hit, 1);
  std::vector<unsigned char> id = Hex({'i', 'd', '-', '7'});
  // The id field has a fixed width of 40 bytes, so the payload length is at offset 80 and the
  // payload at 84 however short the id is.
  id.resize(40, 0);
  const std::vector<unsigned char> expected =
      Cat(Cat(Cat(Cat(Hex({1, 0, 0, 0, 4, 0, 0, 0}), Zeros(12)),
                  Hex({2,    0,    0,    0,    0xC0, 0xA8, 0x00,
                       0x01, 0x0A, 0x00, 0x00, 0x02, 0xC7, 0x38,
                       0x01, 0xBB, 0x02, 0x01, 0x00, 0x00})),
              id),
          Hex({3, 0, 0, 0, 'G', 'E', 'T'}));
  EXPECT_EQ(record, expected);
  EXPECT_EQ(GetNet32(record.data(), kHitSourceIpOffset), hit.source_ip);
  EXPECT_EQ(GetNet16(record.data(), kHitDestPortOffset), hit.dest_port);
}

TEST(EngineEventTest, RuleIdIsNulPaddedOrCut) {
  struct Case {
    std::string id;
    std::string field;  // the 40 bytes at offset 40
  };
  // The lengths 39, 40 and 41 surround the field width: the last that leaves room for a NUL, the
  // exact fit, and the first that is cut.
  const Case cases[] = {
      {"", std::string(40, '\0')},
      {"a", "a" + std::string(39, '\0')},
      {std::string(39, 'x'), std::string(39, 'x') + '\0'},
      {std::string(40, 'y'), std::string(40, 'y')},  // no NUL left
      {std::string(41, 'z'), std::string(40, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.size());
    RuleHit hit;
    hit.rule_id = c.id;
    hit.payload = "p";
    const EventRecord record = MakeRuleHitEvent(hit);
    ASSERT_EQ(record.size(), kHitPayloadOffset + 1);
    EXPECT_EQ(std::string(record.begin() + kHitRuleIdOffset,
                          record.begin() + kHitRuleIdOffset + kHitRuleIdSize),
              c.field);
    EXPECT_EQ(GetUint32(record.data(), kHitPayloadLengthOffset), 1u)
        << "a long id does not spill into the payload length";
  }
}

TEST(EngineEventTest, WritersGrowTheRecordForHandCraftedOnes) {
  EventRecord record;
  // A write extends the record just to the end of its field: offset 4 plus 4 bytes gives 8, and
  // the length at offset 28 gives 32.
  PutInt32(&record, kEventTypeOffset, kEventTypeLog);
  EXPECT_EQ(record.size(), 8u);
  PutUint32(&record, kLogLengthOffset, 1000);  // claims more than it holds
  EXPECT_EQ(record.size(), 32u);
  EXPECT_EQ(GetUint32(record.data(), kLogLengthOffset), 1000u);
  EXPECT_EQ(record[0], 0) << "the gap is zero";
}

}  // namespace
}  // namespace quarnsim
