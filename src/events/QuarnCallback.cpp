#include "events/QuarnCallback.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/ModuleLifetime.h"
#include "common/Prefetch.h"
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

// A number that tells the calling thread from most others (0..15), for
// spreading per-thread work over shards.
size_t ThreadShard() {
  const uintptr_t key = reinterpret_cast<uintptr_t>(&t_nEventDepth);
  // Threads' local storage lies apart by whole blocks: mix the bits above a
  // line's offset.
  const uint32_t mixed =
      static_cast<uint32_t>((key >> 6) ^ (key >> 12) ^ (key >> 20)) *
      0x9E3779B1u;
  return mixed >> 28;
}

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

CQuarnCallback::CQuarnCallback() : m_vecDiagnostic(kWafDiagnosticCounters, 0) {
  // Each slot is free for its first position.
  for (size_t i = 0; i < kHandOverSlots; ++i) m_slots[i].state.store(i);
}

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

  // Only one engine thread at a time appends to the buffer, in turns (see
  // m_slots). Threads queued at the buffer's mutex would sleep there and
  // have to be woken, which cost far more than the work they waited for.
  // Without contention the thread finds no turn and nothing handed over:
  // it takes the turn, fills one of the turn's spare records and appends it
  // straight away. Hits handed over meanwhile wait for the turn's next
  // round.
  if (m_nTurnState.load(std::memory_order_relaxed) == kNoTurn && TakeTurn()) {
    if (m_nNextPosition.load() == m_nTurnPosition) {
      AppendOwnHit(*event);
      RunTurn(1, 1);
      return 0;
    }
    // Hits are on their way into the slots, perhaps earlier ones of this
    // thread: the turn takes them first, and this one goes after them. A
    // thread that runs the turn never waits for a slot, which only the turn
    // frees.
    RunTurn(0, 0);
  }
  // The hit is written on this thread's own stack, then copied into its
  // slot: the slots keep their memory, and the turn copies each hit into a
  // record of its own, so that no record, and no memory of one, goes from
  // thread to thread.
  WafRuleHit arrived;
  FillRecord(*event, &arrived);
  const uint64_t position = HandOver(&arrived);
  int waits = 0;
  for (;;) {
    switch (m_nTurnState.load()) {
      case kNoTurn:
        // Nobody would take the hit: this thread runs the turn, unless
        // another was quicker.
        if (TakeTurn()) {
          RunTurn(0, 0);
          return 0;
        }
        continue;
      case kTurnOpen:
        // The running turn takes every hit handed over before it ends.
        // With many waiting, it is behind, most likely for want of a core:
        // this thread lets it have its own once before delivering more.
        if (position - m_nHitsAppended.load(std::memory_order_relaxed) >
            kHandOverSlots / 2)
          std::this_thread::yield();
        return 0;
      default:
        // The turn is closed: this thread waits until its hit is appended,
        // or until the turn is over and it may run the next.
        if (m_nHitsAppended.load(std::memory_order_acquire) > position)
          return 0;
        WaitBriefly(++waits);
        break;
    }
  }
}

void CQuarnCallback::FillRecord(const EngineEvent& event, WafRuleHit* hit) {
  // Everything that takes time is done before the buffer is locked: the
  // time of receipt, the conversion of the payload, and the hit's text in
  // the message, written straight from the engine's record.
  const uint32_t length = event.PayloadLength();
  hit->len = static_cast<int32_t>(length);
  hit->sip = event.SourceIp();
  hit->dip = event.DestIp();
  hit->sport = event.SourcePort();
  hit->dport = event.DestPort();
  hit->action = event.Action();
  std::string converted;
  std::string formatted;
  const RuleHitView view{event.RuleIdView(),
                         PayloadAsUtf8(event.Payload(), length, &converted),
                         ReceiptTimeNow(&formatted),
                         hit->len,
                         hit->sip,
                         hit->dip,
                         hit->sport,
                         hit->dport,
                         hit->action};
  if (!SerializeRuleHit(view, &hit->text)) {
    // Kept as fields instead: the object is written from them when it is
    // sent (and fails there, as it would have).
    hit->text.clear();
    hit->rule_id.assign(view.rule_id);
    hit->content.assign(view.content);
    hit->hittime.assign(view.hittime);
  }
}

void CQuarnCallback::AppendOwnHit(const EngineEvent& event) {
  // The record arrives in a list of its own, so that the buffer takes it
  // over without an allocation under the mutex.
  WafRuleHitList arrived;
  try {
    TakeSpare(&arrived);
    ClearFallbackTexts(arrived.back().get());
    FillRecord(event, arrived.back().get());
  } catch (...) {
    // The turn is this thread's: it ends it properly, appending what the
    // others handed over meanwhile, before the failure goes on.
    RunTurn(0, 0);
    throw;
  }
  AppendRound(0, &arrived);
}

void CQuarnCallback::TakeSpare(WafRuleHitList* records) {
  BoundaryTestPoint("CQuarnCallback::TakeSpare");
  if (m_listTurnSpares.empty()) {
    records->push_back(LinkedPtr<WafRuleHit>(new WafRuleHit));
    return;
  }
  records->splice(records->end(), m_listTurnSpares, m_listTurnSpares.begin());
}

void CQuarnCallback::ClearFallbackTexts(WafRuleHit* spare) {
  // The texts a record keeps when its own could not be written.
  spare->rule_id.clear();
  spare->content.clear();
  spare->hittime.clear();
}

void CQuarnCallback::RecycleRecords(WafRuleHitList* records) {
  // A record whose text grew far beyond a typical hit's gives its memory
  // back; of the others the turn keeps as many as it may need next.
  while (!records->empty() && m_listTurnSpares.size() < kTurnSpares) {
    if (records->front()->text.capacity() > kSpareTextCapacity) {
      records->pop_front();
      continue;
    }
    m_listTurnSpares.splice(m_listTurnSpares.end(), *records, records->begin());
  }
}

uint64_t CQuarnCallback::HandOver(WafRuleHit* hit) {
  const uint64_t position = m_nNextPosition.fetch_add(1);
  HandOverSlot& slot = m_slots[position % kHandOverSlots];
  // The slot is free for this position once the turn has taken the hit
  // kHandOverSlots positions before; until then the turns are behind.
  // A full ring means the turn is behind, most likely waiting for a core:
  // this thread gives it its own at once.
  while (slot.state.load(std::memory_order_acquire) != position)
    std::this_thread::yield();
  MoveHit(hit, &slot.hit);
  // Released only: the turn's end looks at the positions drawn, not at the
  // slots (see RunTurn), so nothing needs this store ordered before the
  // look at the turn that follows it.
  slot.state.store(position + 1, std::memory_order_release);
  return position;
}

void CQuarnCallback::MoveHit(WafRuleHit* from, WafRuleHit* to) {
  MoveText(&from->text, &to->text);
  MoveText(&from->rule_id, &to->rule_id);
  MoveText(&from->content, &to->content);
  MoveText(&from->hittime, &to->hittime);
  to->len = from->len;
  to->sip = from->sip;
  to->dip = from->dip;
  to->sport = from->sport;
  to->dport = from->dport;
  to->action = from->action;
}

void CQuarnCallback::MoveText(std::string* from, std::string* to) {
  // A text of a typical size is copied into the memory `to` has, if it
  // fits; otherwise it moves with its memory, so that no slot or record
  // keeps a large one's. Neither allocates: once a thread has drawn its
  // position, nothing may keep its hit from its slot.
  if (from->size() <= to->capacity() && from->size() <= kSpareTextCapacity) {
    // Mostly empty on both sides (the texts kept when the hit's own could
    // not be written), and then left untouched.
    if (!from->empty() || !to->empty()) to->assign(*from);
  } else {
    to->swap(*from);
  }
}

bool CQuarnCallback::TakeTurn() {
  int expected = kNoTurn;
  return m_nTurnState.compare_exchange_strong(expected, kTurnOpen);
}

void CQuarnCallback::TakeHandedOver(WafRuleHitList* hits) {
  for (;;) {
    // The hits in their slots from m_nTurnPosition on. Each was written on
    // its own thread's core: the lines of all of them are asked for at once
    // before the first is copied, instead of one wait per line.
    for (size_t i = 0; i < kStatesAskedFor; ++i)
      Prefetch(&m_slots[(m_nTurnPosition + i) % kHandOverSlots]);
    size_t ready = 0;
    while (ready < kHandOverSlots &&
           m_slots[(m_nTurnPosition + ready) % kHandOverSlots].state.load() ==
               m_nTurnPosition + ready + 1)
      ++ready;
    if (ready == 0) return;
    for (size_t i = 0; i < ready; ++i) {
      const WafRuleHit& hit =
          m_slots[(m_nTurnPosition + i) % kHandOverSlots].hit;
      Prefetch(hit.text.data(), hit.text.size(), 8);
    }
    for (size_t i = 0; i < ready; ++i) {
      HandOverSlot& slot = m_slots[m_nTurnPosition % kHandOverSlots];
      try {
        WafRuleHitList taken;
        TakeSpare(&taken);
        MoveHit(&slot.hit, taken.back().get());
        hits->splice(hits->end(), taken);
      } catch (...) {
        // Without memory for its record the hit is lost, as a batch that
        // cannot be sent is; its slot is freed all the same, so that the
        // hand-over goes on.
      }
      slot.state.store(m_nTurnPosition + kHandOverSlots,
                       std::memory_order_release);
      ++m_nTurnPosition;
    }
  }
}

void CQuarnCallback::RunTurn(size_t round, size_t taken) {
  for (;;) {
    WafRuleHitList hits;
    TakeHandedOver(&hits);
    if (hits.empty()) {
      // Nothing in the slots: the turn ends, unless a thread has drawn a
      // position and not put its hit in yet; that thread may see the turn
      // still open and return. Its draw and its look at the turn, and the
      // end of the turn and the look at the positions here, are in one
      // order: either this turn sees the position drawn and waits for the
      // hit, or the thread sees the turn ended and runs the next one.
      // The turn's position is read before the turn is given up: from then
      // on it is the next turn's.
      const uint64_t next = m_nTurnPosition;
      m_nTurnState.store(kNoTurn);
      if (m_nNextPosition.load() == next || !TakeTurn()) return;
      WaitUntilHandedOver(m_nTurnPosition);
      continue;
    }
    taken += hits.size();
    const bool last = taken >= kTurnHitLimit;
    if (last) {
      // From here on, every thread that draws a position waits for its hit,
      // and runs the next turn itself once this one is over. The threads
      // that drew theirs before the close may have seen the turn open and
      // returned: their hits go into this last round.
      m_nTurnState.store(kTurnClosed);
      const uint64_t drawn = m_nNextPosition.load();
      while (m_nTurnPosition < drawn) {
        WaitUntilHandedOver(m_nTurnPosition);
        TakeHandedOver(&hits);
      }
    }
    AppendRound(round++, &hits);
    m_nHitsAppended.store(m_nTurnPosition, std::memory_order_release);
    if (last) {
      m_nTurnState.store(kNoTurn);
      return;
    }
  }
}

void CQuarnCallback::WaitUntilHandedOver(uint64_t position) {
  // Its thread is between its draw and its store, a few steps, unless it
  // lost its core there. Its slot is free: the turn took every earlier hit.
  const HandOverSlot& slot = m_slots[position % kHandOverSlots];
  int waits = 0;
  while (slot.state.load(std::memory_order_acquire) != position + 1)
    WaitBriefly(++waits);
}

void CQuarnCallback::AppendRound(size_t round, WafRuleHitList* hits) {
  // The records sent are recycled after the append, outside the buffer's
  // mutex. Nothing may end the turn early: the hits taken belong to
  // threads that may have returned already. Nothing in the append throws
  // (a failed send is caught where it happens); should a test's hook, the
  // round's hits are lost, as a failed send's are.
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
  // Hits still in the hand-over's slots are appended (and sent when they
  // fill a batch) by the turn that takes them, which runs while they are
  // there; the next flush sends what they leave.
  WafRuleHitList sent;
  kvr::CMutexLockUtil guard(&m_mutex);
  if (m_listHits.empty()) return;
  QUARN_WRITE(4, std::string("flush waf rule hit"));
  ReportRuleHits(m_listHits);
  sent.swap(m_listHits);
}
