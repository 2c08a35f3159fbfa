#include "events/QuarnCallback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/ModuleLifetime.h"
#include "common/ProcessMutex.h"
#include "events/ReceiptTime.h"
#include "settings/QuarnConfig.h"

struct DiagnosticLockTag;
kvr::CMutexUtil& DiagnosticMutex() { return ProcessMutex<DiagnosticLockTag>(); }

namespace {

const int32_t kEventTypeLog = 2;
const int32_t kEventTypeWaf = 4;
// Recognized, but they carry nothing this module needs.
const int32_t kEventTypeOtherFirst = 3;
const int32_t kEventTypeOtherSecond = 5;
const int32_t kEventTypeOtherThird = 6;

const int32_t kLogSubTypeIgnored = 0;
const int32_t kLogSubTypeLine = 1;
const int32_t kWafSubTypeDiagnostic = 0;
const int32_t kWafSubTypeRuleHit = 2;

// Diagnostic events summed since the last report.
int g_nDiagnosticCount KQ_GUARDED_BY(DiagnosticMutex()) = 0;
// Events per report; 0 until the first accepted event reads it (the setting
// itself is always above 0).
int g_nDiagnosticThreshold KQ_GUARDED_BY(DiagnosticMutex()) = 0;

// The gate of OnEngineEvent. An event counts itself in before it looks at
// the gate, and the closer shuts the gate before it counts: with both in one
// total order, either the event sees the gate shut or the closer sees the
// event and waits for it. The count is kept in shards on cache lines of
// their own, each thread counting in the one its thread-local state's
// address picks: one shared count, written twice by every event of every
// engine thread, made the threads take its line from one another.
constexpr size_t kInFlightShards = 16;
struct alignas(64) InFlightShard {
  std::atomic<int> count{0};
};
InFlightShard g_eventsInFlight[kInFlightShards];
std::atomic<bool> g_bEventsClosed{false};
// Events this thread is inside: a close from within a callback does not wait
// for itself.
thread_local int t_nEventDepth = 0;

}  // namespace

size_t ThreadShard() {
  const uintptr_t key = reinterpret_cast<uintptr_t>(&t_nEventDepth);
  // Threads' local storage lies apart by whole blocks: mix the bits above a
  // line's offset.
  const uint32_t mixed =
      static_cast<uint32_t>((key >> 6) ^ (key >> 12) ^ (key >> 20)) *
      0x9E3779B1u;
  return mixed >> 28;
}

namespace {

std::atomic<int>& ThreadInFlightCount() {
  return g_eventsInFlight[ThreadShard() % kInFlightShards].count;
}

int EventsInFlight() {
  int total = 0;
  for (InFlightShard& shard : g_eventsInFlight) total += shard.count.load();
  return total;
}

// How long the close waits for events being handled, and how often it looks.
const auto kCloseWaitLimit = std::chrono::seconds(5);
const auto kClosePollInterval = std::chrono::milliseconds(1);

// No record is this large, and a 32-bit string cannot hold it.
const uint32_t kStatedLengthLimit = 0x80000000u;

// Counts an event in for as long as it is inside OnEngineEvent, on every way
// out.
class EventInFlight {
 public:
  EventInFlight() : m_count(ThreadInFlightCount()) {
    ++m_count;
    ++t_nEventDepth;
  }
  ~EventInFlight() {
    --t_nEventDepth;
    --m_count;
  }
  EventInFlight(const EventInFlight&) = delete;
  EventInFlight& operator=(const EventInFlight&) = delete;

 private:
  std::atomic<int>& m_count;
};

// A record that states a length no record can have is refused unread; it is
// logged the first time only, since an engine that sends one such event
// tends to send many. So is each kind of exception, at the boundary.
std::atomic<bool> g_bLengthRefusalLogged{false};
CBoundary g_eventBoundary("engine event refused", 3, __FILE__, __LINE__);

int RefuseLength() {
  if (!g_bLengthRefusalLogged.exchange(true)) {
    try {
      QUARN_LOG(3, "engine event refused: a stated length no record can have");
    } catch (...) {
      // Nothing more can be done about it here.
    }
  }
  return -1;
}

std::atomic<EngineEventHook> g_eventHook{nullptr};
std::atomic<HitTurnHook> g_turnHook{nullptr};

// The waits of the hit hand-over are for another thread a few instructions
// away from its next step, or for a turn of appending (a batch's send at
// most): spin a little, then let it run.
void WaitBriefly(int waits) {
  if (waits < 64) {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

// Holds a flag of the hit hand-over for a few steps: other threads spin on
// it, reading until it looks free, then trying to take it.
class FlagHold {
 public:
  explicit FlagHold(std::atomic<bool>* flag) : m_pFlag(flag) {
    int waits = 0;
    while (m_pFlag->exchange(true, std::memory_order_acquire)) {
      do {
        WaitBriefly(++waits);
      } while (m_pFlag->load(std::memory_order_relaxed));
    }
  }
  ~FlagHold() { m_pFlag->store(false, std::memory_order_release); }
  FlagHold(const FlagHold&) = delete;
  FlagHold& operator=(const FlagHold&) = delete;

 private:
  std::atomic<bool>* m_pFlag;
};

int DispatchEngineEvent(void* event);

// The manager makes the settings before any module can call back; a bare
// CQuarnCallback (in a test) gets fresh defaults.
CQuarnConfig* Settings() { return CSingleton<CQuarnConfig>::NewInstance(); }

// Every local code page keeps ASCII as it is, and most captured traffic is
// ASCII: such payloads skip the conversion, by far the costliest step of a
// hit.
// Eight bytes at a time: one of 0x80 or above anywhere sets a high bit.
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

bool EngineEvent::FieldFitsAt(uintptr_t start, size_t offset, uint32_t length) {
  if (length >= kStatedLengthLimit) return false;
  if (length == 0) return true;
  // Below the limit, offset + length cannot overflow; the field's last byte
  // must still be an address.
  const uintptr_t room = std::numeric_limits<uintptr_t>::max() - start;
  return offset + length - 1 <= room;
}

// The engine calls this on a thread of its own, through C frames: nothing
// may leave it but a result.
extern "C" int OnEngineEvent(void* event) {
  EventInFlight counted;
  if (g_bEventsClosed) return 0;
  return CallGuarded(g_eventBoundary, -1,
                     [event] { return DispatchEngineEvent(event); });
}

void SetHitTurnHookForTesting(HitTurnHook hook) {
  g_turnHook.store(hook, std::memory_order_release);
}

void SetEngineEventHookForTesting(EngineEventHook hook) {
  g_eventHook.store(hook, std::memory_order_release);
}

void CloseEngineEvents() {
  g_bEventsClosed = true;
  if (ProcessIsEnding()) return;
  const auto limit = std::chrono::steady_clock::now() + kCloseWaitLimit;
  while (EventsInFlight() > t_nEventDepth &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(kClosePollInterval);
  }
}

namespace {

// The lengths stated by a log line and a rule hit, tested before the text or
// the payload is read; other records state none.
bool StatedLengthFits(const EngineEvent& record) {
  const int32_t type = record.Type();
  const int32_t subType = record.SubType();
  if (type == kEventTypeLog && subType == kLogSubTypeLine)
    return record.LogTextFits();
  if (type == kEventTypeWaf && subType == kWafSubTypeRuleHit)
    return record.PayloadFits();
  return true;
}

int DispatchEngineEvent(void* event) {
  // The engine's records are never null; should one be, there is nothing
  // to read, and it is refused like any record the module cannot use.
  if (event == nullptr) return -1;
  CQuarnCallback* callback = CSingleton<CQuarnCallback>::GetInstance();
  if (callback == nullptr) return 0;

  const EngineEventHook hook = g_eventHook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(event);

  const EngineEvent record(event);
  if (!StatedLengthFits(record)) return RefuseLength();
  switch (record.Type()) {
    case kEventTypeLog:
      return callback->OnLogEvent(&record);
    case kEventTypeWaf:
      // What the engine would make of a failure is not known; it is told
      // nothing either way.
      callback->OnWafEvent(&record);
      return 0;
    case kEventTypeOtherFirst:
    case kEventTypeOtherSecond:
    case kEventTypeOtherThird:
      return callback->OnOtherEvent(&record);
    default:
      return 0;
  }
}

}  // namespace

CQuarnCallback::CQuarnCallback() : m_vecDiagnostic(kWafDiagnosticCounters, 0) {}

CQuarnCallback::~CQuarnCallback() {}

int CQuarnCallback::OnLogEvent(const EngineEvent* event) {
  switch (event->SubType()) {
    case kLogSubTypeIgnored:
      return 0;
    case kLogSubTypeLine:
      return HandleEngineLog(event);
    default:
      return -1;
  }
}

int CQuarnCallback::OnWafEvent(const EngineEvent* event) {
  switch (event->SubType()) {
    case kWafSubTypeDiagnostic:
      return HandleWafDiagnostic(event);
    case kWafSubTypeRuleHit:
      return HandleWafRuleHit(event);
    default:
      return -1;
  }
}

int CQuarnCallback::OnOtherEvent(const EngineEvent* /*event*/) { return 0; }

int CQuarnCallback::HandleEngineLog(const EngineEvent* event) {
  const uint32_t length = event->LogTextLength();
  if (length == 0 || !event->LogTextFits()) return -1;
  const std::string text = "[Quarn]" + std::string(event->LogText(), length);
  // The engine's text may hold a NUL; the line ends there.
  QUARN_WRITE(4, text.substr(0, text.find('\0')));
  return 0;
}

int CQuarnCallback::HandleWafDiagnostic(const EngineEvent* event) {
  if (event->CounterCount() != kWafDiagnosticCounters) return -1;

  std::vector<int> report;
  {
    kvr::CMutexLockUtil guard(&DiagnosticMutex());
    for (int i = 0; i < kWafDiagnosticCounters; ++i) {
      // 32-bit sums that wrap around, as the engine's counters do.
      m_vecDiagnostic[i] =
          static_cast<int>(static_cast<uint32_t>(m_vecDiagnostic[i]) +
                           static_cast<uint32_t>(event->Counter(i)));
    }
    if (g_nDiagnosticThreshold == 0)
      g_nDiagnosticThreshold = Settings()->GetDiagnostic();
    if (++g_nDiagnosticCount < g_nDiagnosticThreshold) return 0;

    g_nDiagnosticCount = 0;
    report.swap(m_vecDiagnostic);
    m_vecDiagnostic.assign(kWafDiagnosticCounters, 0);
    // A new setting applies from the next report cycle on.
    g_nDiagnosticThreshold = Settings()->GetDiagnostic();
  }
  ReportWafDiagnostic(report);
  return 0;
}

int CQuarnCallback::HandleWafRuleHit(const EngineEvent* event) {
  if (!Settings()->IsRpWaf() || !event->PayloadFits()) return -1;

  // Everything that takes time is done before the buffer is locked: the
  // record, the time of receipt, the conversion of the payload, and the
  // hit's text in the message, written straight from the engine's record.
  // The record arrives in a list of its own, so that the buffer takes it
  // over without an allocation under the mutex.
  WafRuleHitList arrived;
  TakeRecord(&arrived);
  WafRuleHit& hit = *arrived.back();
  const uint32_t length = event->PayloadLength();
  hit.len = static_cast<int32_t>(length);
  hit.sip = event->SourceIp();
  hit.dip = event->DestIp();
  hit.sport = event->SourcePort();
  hit.dport = event->DestPort();
  hit.action = event->Action();
  std::string converted;
  std::string formatted;
  const RuleHitView view{event->RuleIdView(),
                         PayloadAsUtf8(event->Payload(), length, &converted),
                         ReceiptTimeNow(&formatted),
                         hit.len,
                         hit.sip,
                         hit.dip,
                         hit.sport,
                         hit.dport,
                         hit.action};
  if (!SerializeRuleHit(view, &hit.text)) {
    // Kept as fields instead: the object is written from them when it is
    // sent (and fails there, as it would have).
    hit.text.clear();
    hit.rule_id.assign(view.rule_id);
    hit.content.assign(view.content);
    hit.hittime.assign(view.hittime);
  }

  // Only one engine thread at a time appends to the buffer, in turns (see
  // m_listHandedOver). Threads queued at the buffer's mutex would sleep
  // there and have to be woken, which cost far more than the work they
  // waited for.
  uint64_t mine = 0;
  switch (HandOver(&arrived, &mine)) {
    case kHitTaken:
      return 0;
    case kTurnToRun:
      RunTurn();
      return 0;
    case kHitToWaitFor:
      break;
  }
  int waits = 0;
  while (m_nHitsAppended.load(std::memory_order_acquire) < mine) {
    // The turn that would take this hit has ended without it: this thread
    // runs the next one, unless another thread was quicker.
    if (!m_bTurnTaken.load(std::memory_order_relaxed) && TakeTurn()) {
      RunTurn();
      break;
    }
    WaitBriefly(++waits);
  }
  return 0;
}

void CQuarnCallback::TakeRecord(WafRuleHitList* arrived) {
  SpareShard& shard = m_spares[ThreadShard() % kSpareShards];
  {
    FlagHold hold(&shard.taken);
    if (!shard.records.empty()) {
      arrived->splice(arrived->end(), shard.records, shard.records.begin());
    }
  }
  if (arrived->empty()) {
    arrived->push_back(LinkedPtr<WafRuleHit>(new WafRuleHit));
    return;
  }
  // The texts a record keeps when its own could not be written.
  WafRuleHit& spare = *arrived->back();
  spare.rule_id.clear();
  spare.content.clear();
  spare.hittime.clear();
}

void CQuarnCallback::RecycleRecords(WafRuleHitList* records) {
  // The records go to the shards in turn, one each, so that every engine
  // thread finds spares; a shard that is full frees the record, and so does
  // a record whose text grew far beyond a typical hit's.
  while (!records->empty()) {
    WafRuleHitList record;
    record.splice(record.end(), *records, records->begin());
    if (record.front()->text.capacity() > kSpareTextCapacity) continue;
    SpareShard& shard = m_spares[m_nNextSpareShard];
    m_nNextSpareShard = (m_nNextSpareShard + 1) % kSpareShards;
    FlagHold hold(&shard.taken);
    if (shard.records.size() < kSparesPerShard)
      shard.records.splice(shard.records.end(), record);
    // Otherwise the record is freed when `record` goes, after the flag.
  }
}

CQuarnCallback::HandOverResult CQuarnCallback::HandOver(WafRuleHitList* hit,
                                                        uint64_t* number) {
  FlagHold hold(&m_bHandOverTaken);
  m_listHandedOver.splice(m_listHandedOver.end(), *hit);
  *number = ++m_nHitsHandedOver;
  if (!m_bTurnTaken.load(std::memory_order_relaxed)) {
    m_bTurnTaken.store(true, std::memory_order_relaxed);
    m_bTurnOpen = true;
    return kTurnToRun;
  }
  // A hit handed over while the turn is open is appended by that turn.
  if (m_bTurnOpen && m_listHandedOver.size() <= kHandOverLimit)
    return kHitTaken;
  return kHitToWaitFor;
}

bool CQuarnCallback::TakeTurn() {
  FlagHold hold(&m_bHandOverTaken);
  if (m_bTurnTaken.load(std::memory_order_relaxed)) return false;
  m_bTurnTaken.store(true, std::memory_order_relaxed);
  m_bTurnOpen = true;
  return true;
}

void CQuarnCallback::RunTurn() {
  size_t taken = 0;
  for (size_t round = 0;; ++round) {
    WafRuleHitList hits;
    uint64_t last = 0;
    bool open = true;
    {
      FlagHold hold(&m_bHandOverTaken);
      if (m_listHandedOver.empty()) {
        // Nothing handed over is left: whoever hands over next runs the
        // next turn.
        m_bTurnOpen = false;
        m_bTurnTaken.store(false, std::memory_order_release);
        return;
      }
      hits.splice(hits.end(), m_listHandedOver);
      last = m_nHitsHandedOver;
      taken += hits.size();
      // From here on, every thread that hands over a hit waits for it: this
      // round is the turn's last, and the threads whose hits come later run
      // the next turn themselves.
      if (taken >= kTurnHitLimit) m_bTurnOpen = false;
      open = m_bTurnOpen;
    }
    AppendRound(round, &hits);
    m_nHitsAppended.store(last, std::memory_order_release);
    if (!open) {
      FlagHold hold(&m_bHandOverTaken);
      m_bTurnTaken.store(false, std::memory_order_release);
      return;
    }
  }
}

void CQuarnCallback::AppendRound(size_t round, WafRuleHitList* hits) {
  // The records sent are recycled after the append, outside the buffer's
  // mutex. Nothing may end the turn early: the hits taken belong to
  // threads that may have returned already. A round that throws (only a
  // test's hook can) loses the hits it took.
  WafRuleHitList sent;
  try {
    const HitTurnHook hook = g_turnHook.load(std::memory_order_acquire);
    if (hook != nullptr) hook(round, hits->size());
    AppendHits(hits, &sent);
  } catch (...) {
  }
  RecycleRecords(&sent);
}

void CQuarnCallback::AppendHits(WafRuleHitList* hits, WafRuleHitList* sent) {
  if (hits->empty()) return;
  // The batch size is read before the buffer is locked, once for the hits
  // appended together; a setting that changes meanwhile applies from the
  // next hit, as it would had it changed a moment later.
  const size_t batch = static_cast<size_t>(Settings()->GetWafPacketCount());
  kvr::CMutexLockUtil guard(&m_mutex);
  while (!hits->empty()) {
    m_listHits.splice(m_listHits.end(), *hits, hits->begin());
    if (m_listHits.size() >= batch) {
      SendBuffered();
      sent->splice(sent->end(), m_listHits);
    }
  }
}

void CQuarnCallback::SendBuffered() {
  // A batch that cannot be sent is lost, as a refused one is; the thread
  // appending for the others must go on appending theirs.
  try {
    ReportRuleHits(m_listHits);
  } catch (...) {
  }
}

void CQuarnCallback::FlushRuleHits() {
  // Hits still being handed over are appended (and sent when they fill a
  // batch) by the turn that takes them, which their engine threads wait
  // for; the next flush sends what they leave.
  WafRuleHitList sent;
  kvr::CMutexLockUtil guard(&m_mutex);
  if (m_listHits.empty()) return;
  QUARN_WRITE(4, std::string("flush waf rule hit"));
  ReportRuleHits(m_listHits);
  sent.swap(m_listHits);
}
