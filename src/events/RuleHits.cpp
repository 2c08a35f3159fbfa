// The hit buffer: a rule hit is made ready on the engine's thread, then
// appended under the buffer's mutex, and a full buffer goes out as one
// message.
//
// Everything a hit costs apart from the append is done before the mutex is
// taken: the time of receipt, the conversion of its payload and its text in
// the message, written once, straight from the engine's record. Under the
// mutex the hit moves into a spare record, joins the buffer, and the
// buffer, when full, is joined from the hits' texts and sent. Engine
// threads that meet there wait asleep on the mutex.
#include <cstring>
#include <string>
#include <string_view>

#include "common/Boundary.h"
#include "common/Log.h"
#include "events/QuarnCallback.h"
#include "events/ReceiptTime.h"

namespace {

// A spare record keeps the memory of a typical hit's text, no more.
const size_t kSpareTextCapacity = 4096;

// Every local code page keeps ASCII as it is, and most captured traffic is
// ASCII: such payloads skip the conversion, by far the costliest step of a
// hit. Eight bytes at a time: one of 0x80 or above anywhere sets a high bit.
bool IsAscii(const char* text, size_t size) {
  uint64_t bits = 0;
  size_t i = 0;
  for (; i + sizeof(bits) <= size; i += sizeof(bits)) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof(word));
    bits |= word;
  }
  for (; i < size; ++i) bits |= static_cast<unsigned char>(text[i]);
  return (bits & 0x8080808080808080ull) == 0;
}

// The payload in UTF-8: the record's own bytes when they are ASCII, or else
// their conversion, kept in `converted`.
std::string_view PayloadAsUtf8(const char* payload, size_t size,
                               std::string* converted) {
  if (IsAscii(payload, size)) return std::string_view(payload, size);
  *converted = kvr::CStringUtil::s2s_utf8(std::string(payload, size));
  return *converted;
}

// Moves the arrived hit's text into a spare record, and the spare's memory
// into `arrived`, which is freed; no text is copied.
void MoveIntoSpare(WafRuleHit* arrived, WafRuleHit* spare) {
  spare->text.swap(arrived->text);
}

// A sent record as a spare: its text emptied, and a large one's memory
// given back.
void MakeSpare(WafRuleHit* hit) {
  if (hit->text.capacity() > kSpareTextCapacity) {
    std::string().swap(hit->text);
  } else {
    hit->text.clear();
  }
}

}  // namespace

int CQuarnCallback::HandleWafRuleHit(const EngineEvent* event) {
  if (!Settings()->IsRpWaf() || !event->PayloadFits()) return -1;
  WafRuleHit arrived;
  FillHit(*event, &arrived);
  // Read before the buffer's mutex is taken, so that the settings lock is
  // never held inside it; a setting that changes meanwhile applies from the
  // next hit, as it would had it changed a moment later.
  const size_t batch = static_cast<size_t>(Settings()->GetWafPacketCount());
  AppendHit(&arrived, batch);
  // `arrived` now holds the spare's memory, freed here.
  return 0;
}

void CQuarnCallback::FillHit(const EngineEvent& event, WafRuleHit* hit) {
  const uint32_t length = event.PayloadLength();
  std::string converted;
  std::string formatted;
  const RuleHitView view{event.RuleIdView(),
                         PayloadAsUtf8(event.Payload(), length, &converted),
                         ReceiptTimeNow(&formatted),
                         static_cast<int32_t>(length),
                         event.SourceIp(),
                         event.DestIp(),
                         event.SourcePort(),
                         event.DestPort(),
                         event.Action()};
  SerializeRuleHit(view, &hit->text);
}

void CQuarnCallback::AppendHit(WafRuleHit* arrived, size_t batch) {
  kvr::CMutexLockUtil guard(&m_mutex);
  // A new record only while no spare is left: the first hits, or a buffer
  // larger than it has been. Should it fail, nothing has changed.
  if (m_listSpareHits.empty())
    m_listSpareHits.push_back(LinkedPtr<WafRuleHit>(new WafRuleHit));
  MoveIntoSpare(arrived, m_listSpareHits.front().get());
  m_listHits.splice(m_listHits.end(), m_listSpareHits, m_listSpareHits.begin());
  if (m_listHits.size() >= batch) SendBuffered();
}

void CQuarnCallback::SendBuffered() {
  // The batch is gone whether or not it went out: a refused send, or one
  // that failed for want of memory, loses it, and the next hits start a new
  // one.
  try {
    BoundaryTestPoint("CQuarnCallback::SendBuffered");
    ReportRuleHits(m_listHits);
  } catch (...) {
    RecycleBuffered();
    throw;
  }
  RecycleBuffered();
}

void CQuarnCallback::RecycleBuffered() {
  for (LinkedPtr<WafRuleHit>& hit : m_listHits) MakeSpare(hit.get());
  m_listSpareHits.splice(m_listSpareHits.end(), m_listHits);
}

void CQuarnCallback::FlushRuleHits() {
  kvr::CMutexLockUtil guard(&m_mutex);
  if (m_listHits.empty()) return;
  QUARN_WRITE(4, std::string("flush waf rule hit"));
  SendBuffered();
}
