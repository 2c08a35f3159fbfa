// The engine's events: the callback the engine library calls, and
// CQuarnCallback, which turns the events into log lines and reports.
//
//   log lines (type 2)        -> the agent's log, at level 4
//   rule hits (type 4, 2)     -> the hit buffer, sent as one message once it
//                                holds GetWafPacketCount() hits, or by
//                                FlushRuleHits
//   diagnostics (type 4, 0)   -> running totals, sent once every
//                                GetDiagnostic() events
//
// The engine delivers on a thread of its own choosing, perhaps on several;
// FlushRuleHits runs on the timer thread.
#ifndef KIVORQUARN_EVENTS_QUARNCALLBACK_H_
#define KIVORQUARN_EVENTS_QUARNCALLBACK_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "events/WafReports.h"
#include "kivorQuarn/Singleton.h"
#include "kivorQuarn/ThreadAnnotations.h"
#include "kivorQuarn/host/kvrUtil.h"
#include "settings/QuarnConfig.h"

// The record the engine hands its callback, read in place during the call.
// Its layout is the engine library's wire format (little-endian, as the
// 32-bit engine lays it out), so every field is read at its byte offset
// rather than through a struct, which would differ between the builds. A
// reader checks nothing: the engine states the lengths, and the record
// must hold the fields that its type and sub-type imply. The one thing that
// can be told without reading past the header is a stated length that no
// record can have, which the *Fits() tests answer.
class EngineEvent {
 public:
  // The fields' byte offsets from the record's start. Bytes 0..3 hold a
  // sequence number and 8..19 nothing; the module reads neither.
  static constexpr size_t kTypeOffset = 4;
  static constexpr size_t kSubTypeOffset = 20;
  // Log line (type 2, sub-type 1).
  static constexpr size_t kLogTextLengthOffset = 28;
  static constexpr size_t kLogTextOffset = 32;
  // Diagnostic (type 4, sub-type 0): a count, then that many int32 counters.
  static constexpr size_t kCounterCountOffset = 28;
  static constexpr size_t kCountersOffset = 32;
  static constexpr size_t kCounterSize = 4;
  // Rule hit (type 4, sub-type 2).
  static constexpr size_t kSourceIpOffset = 24;
  static constexpr size_t kDestIpOffset = 28;
  static constexpr size_t kSourcePortOffset = 32;
  static constexpr size_t kDestPortOffset = 34;
  static constexpr size_t kActionOffset = 36;
  static constexpr size_t kRuleIdOffset = 40;
  static constexpr size_t kRuleIdSize = 40;
  static constexpr size_t kPayloadLengthOffset = 80;
  static constexpr size_t kPayloadOffset = 84;

  explicit EngineEvent(const void* record)
      : m_pRecord(static_cast<const unsigned char*>(record)) {}

  int32_t Type() const { return Int32(kTypeOffset); }
  int32_t SubType() const { return Int32(kSubTypeOffset); }

  // Log line: the text, without a terminating NUL.
  uint32_t LogTextLength() const { return Uint32(kLogTextLengthOffset); }
  const char* LogText() const { return Bytes(kLogTextOffset); }
  bool LogTextFits() const {
    return FieldFits(kLogTextOffset, LogTextLength());
  }

  // Diagnostic.
  int32_t CounterCount() const { return Int32(kCounterCountOffset); }
  int32_t Counter(int index) const {
    return Int32(kCountersOffset + kCounterSize * static_cast<size_t>(index));
  }

  // Rule hit. Addresses and ports in network order.
  uint32_t SourceIp() const { return Uint32(kSourceIpOffset); }
  uint32_t DestIp() const { return Uint32(kDestIpOffset); }
  uint16_t SourcePort() const { return Uint16(kSourcePortOffset); }
  uint16_t DestPort() const { return Uint16(kDestPortOffset); }
  uint32_t Action() const { return Uint32(kActionOffset); }
  // Up to its first NUL; all kRuleIdSize bytes of the field when it holds
  // none. The view refers to the record.
  std::string RuleId() const { return std::string(RuleIdView()); }
  std::string_view RuleIdView() const;
  uint32_t PayloadLength() const { return Uint32(kPayloadLengthOffset); }
  const char* Payload() const { return Bytes(kPayloadOffset); }
  bool PayloadFits() const {
    return FieldFits(kPayloadOffset, PayloadLength());
  }

  // Whether `length` bytes at `offset` from a record at address `start` can
  // be a field of it: the length is below 2^31 (no record is that large, and
  // a 32-bit string cannot hold it) and the field ends within the address
  // space.
  static bool FieldFitsAt(uintptr_t start, size_t offset, uint32_t length);

 private:
  bool FieldFits(size_t offset, uint32_t length) const {
    return FieldFitsAt(reinterpret_cast<uintptr_t>(m_pRecord), offset, length);
  }
  uint32_t Uint32(size_t offset) const;
  uint16_t Uint16(size_t offset) const;
  int32_t Int32(size_t offset) const {
    return static_cast<int32_t>(Uint32(offset));
  }
  const char* Bytes(size_t offset) const {
    return reinterpret_cast<const char*>(m_pRecord + offset);
  }

  const unsigned char* m_pRecord;
};

// The engine callback (a QuarnEventCallback) that the installer hands to
// every module installation. Results: a log event answers its handler's
// result; every other event answers 0, WAF events included whatever their
// handler worked out, since nothing tells what the engine does with it. A
// null record is refused (-1) and touches nothing; any event while no
// CQuarnCallback exists is ignored (0).
//
// Nothing the engine hands over can take the host down: a log line or rule
// hit whose stated length no record can have is refused (-1) before its
// text or payload is read, and an exception (no memory, say) ends at this
// boundary, with -1. Each kind of refusal is logged once per process, not
// once per event.
extern "C" int OnEngineEvent(void* event);

// For tests: a function that every event that passes the gate reaches first,
// inside the boundary (null: none). It may throw.
typedef void (*EngineEventHook)(const void* record);
void SetEngineEventHookForTesting(EngineEventHook hook);
// For tests: a function that each round of a turn of appending rule hits
// calls with the round's number in its turn (0 first) and the number of hits
// it took, before it appends them (null: none).
typedef void (*HitTurnHook)(size_t round, size_t hits);
void SetHitTurnHookForTesting(HitTurnHook hook);

// For the module's end: from now on OnEngineEvent answers 0 without reading
// the record or reaching anything of the module, and events being handled on
// other threads are waited for (a few seconds at most, so that a stuck
// delivery cannot hang the process; not at all once the process ends and the
// other threads are gone). Cannot be undone.
void CloseEngineEvents();

// The diagnostic lock (eighth in the lock order, kivorQuarn/QuarnMgr.h): it
// guards the diagnostic totals, the count of events summed and the events
// per report. The engine may deliver on several threads at once. Taken
// alone, with only the settings lock inside it, and never held while a
// report is sent. Never destroyed: the engine may still call back while the
// process's statics are torn down.
kvr::CMutexUtil& DiagnosticMutex();

class CQuarnCallback : public CSingleton<CQuarnCallback> {
 public:
  // Type 2 by sub-type: 0 ignored (0), 1 HandleEngineLog, others -1.
  int OnLogEvent(const EngineEvent* event);
  // Type 4 by sub-type: 0 HandleWafDiagnostic, 2 HandleWafRuleHit, others
  // -1; answers the handler's result.
  int OnWafEvent(const EngineEvent* event);
  // Types 3, 5 and 6 carry nothing the module needs: 0.
  int OnOtherEvent(const EngineEvent* event);

  // Writes "[Quarn]" and the engine's text (up to a NUL in it) at level 4;
  // -1 and nothing written for an empty text or one that cannot fit.
  int HandleEngineLog(const EngineEvent* event);
  // Adds the 11 counters into the totals and sends them once the configured
  // number of events is summed; the number is read at the first accepted
  // event and again after each report. -1, and the event not counted, when
  // it does not carry 11 counters.
  int HandleWafDiagnostic(const EngineEvent* event);
  // Buffers the hit and sends the buffer once it holds the configured batch
  // size. -1 and nothing kept while hit reporting is switched off, or for a
  // payload that cannot fit.
  int HandleWafRuleHit(const EngineEvent* event);
  // Logs "flush waf rule hit" and sends what is buffered; nothing at all
  // when the buffer is empty.
  void FlushRuleHits();

 protected:
  friend class CSingleton<CQuarnCallback>;
  CQuarnCallback();
  virtual ~CQuarnCallback();

 public:
  // How a turn of appending bounds the time it holds its engine thread:
  // once it has taken kTurnHitLimit hits, the hits handed over later are
  // appended by the turns of their own threads; and at most kHandOverSlots
  // hits wait to be taken at any time (a thread whose hit would be one more
  // waits before it hands it over).
  static constexpr size_t kTurnHitLimit = 64;
  static constexpr size_t kHandOverSlots = 32;

 private:
  CQuarnCallback(const CQuarnCallback&) = delete;
  CQuarnCallback& operator=(const CQuarnCallback&) = delete;

  // Spare records, text capacity and all, are kept for the next hits by the
  // turn: as many as a full buffer and a turn's round need, and none whose
  // text grew beyond a large hit's. Only turns make and recycle records, so
  // a record's memory stays with the thread that runs the turns.
  static constexpr size_t kTurnSpares = 64;
  static constexpr size_t kSpareTextCapacity = 4096;
  static constexpr size_t kCacheLine = 64;
  // The slots a turn asks for before it looks at the first.
  static constexpr size_t kStatesAskedFor = 8;

  // Puts a record into `records`: a spare one, or a new one. Turn only.
  void TakeSpare(WafRuleHitList* records);
  // Move the hit `from` into the record `to`, and a text into another,
  // keeping the memory of `to` for a text of a typical size. Neither
  // allocates.
  static void MoveHit(WafRuleHit* from, WafRuleHit* to);
  static void MoveText(std::string* from, std::string* to);
  // Fills `hit` from the engine's record: the numbers, and its text.
  static void FillRecord(const EngineEvent& event, WafRuleHit* hit);
  static void ClearFallbackTexts(WafRuleHit* spare);
  // With the turn taken and nothing handed over: the hit in one of the
  // turn's spare records, appended.
  void AppendOwnHit(const EngineEvent& event);
  // Keeps the sent `records` as spares, as many as are wanted; the others
  // stay in `records`, to be freed. Turn only.
  void RecycleRecords(WafRuleHitList* records);
  // Moves `hit` into the slot of the next position, once that slot is free,
  // and answers the position (0, 1, ...).
  uint64_t HandOver(WafRuleHit* hit);
  // Takes the turn if no thread runs one; whether it did.
  bool TakeTurn();
  // A turn of appending, run by the thread that took it, from its round
  // `round` on, with `taken` hits appended already: in rounds, every hit
  // handed over so far goes into the buffer, and m_nHitsAppended then says
  // so; until none is left or the turn has taken kTurnHitLimit.
  void RunTurn(size_t round, size_t taken);
  // Moves the hits handed over, in the order of their positions, from
  // m_nTurnPosition up to the first one not in its slot yet, to `hits`.
  void TakeHandedOver(WafRuleHitList* hits);
  // Waits until the hit of a drawn `position`, the turn's next, is in its
  // slot.
  void WaitUntilHandedOver(uint64_t position);
  // One round's append of `hits`.
  void AppendRound(size_t round, WafRuleHitList* hits);
  // Appends `hits` to the buffer in their order, one at a time: the buffer
  // goes out as one message whenever it reaches the batch size, and its
  // records move to `sent`, for the caller to free without the mutex (their
  // pointers are then the only ones, and no other thread reaches them).
  // Takes the buffer's mutex.
  void AppendHits(WafRuleHitList* hits, WafRuleHitList* sent)
      KQ_EXCLUDES(m_mutex);
  // ReportRuleHits of the buffer, whose failure loses the batch. Called
  // with the buffer's mutex held.
  void SendBuffered() KQ_REQUIRES(m_mutex);

  // Oldest first. Guarded by m_mutex, the hit buffer's mutex (seventh in the
  // lock order, kivorQuarn/QuarnMgr.h), taken alone (the batch size is read
  // before it); the send of a full batch happens under it.
  WafRuleHitList m_listHits KQ_GUARDED_BY(m_mutex);
  // Accepted rule hits are handed over as they arrive: each thread draws
  // the next position (m_nNextPosition) and puts its hit into that
  // position's slot of m_slots, a ring, and appended to the buffer in
  // turns. The thread that finds no turn running (m_nTurnState) takes the
  // turn: in rounds, it takes the hits from the slots in the order of their
  // positions, appends them, and sets m_nHitsAppended to the position after
  // the last, until none is left. While the turn is open, a thread that has
  // handed a hit over returns at once, since the turn will append it; once
  // the turn has taken kTurnHitLimit hits it closes, and the threads that
  // hand over later wait until their own hit is appended, running the next
  // turn themselves when none runs. So no engine thread appends the others'
  // hits for as long as they keep delivering, and without contention a
  // thread hands its hit over, takes the turn and appends just that hit.
  //
  // What moves between cores is kept to the hits themselves: a thread
  // writes its hit on its own stack and copies it into its slot, whose
  // memory stays with the slot; the turn copies it into a record of its
  // own. A hand-over costs a thread one shared counter, its slot (stored
  // with release only) and a look at the turn; the turn reads the slots in
  // order. Since a thread may return as soon as it has seen the turn open,
  // a turn ends or closes only after it has looked at the positions drawn
  // (with the draws and the looks at the turn in one order), and takes
  // every hit whose position was drawn before. A flush never waits for the
  // hits being handed over: their turn appends them at once.
  //
  // The turn (fifth in the lock order) is a state, not a lock class: the
  // thread-safety analysis does not see it, and the thread that runs it
  // alone touches m_nTurnPosition and the turn's spares.
  enum TurnState { kNoTurn, kTurnOpen, kTurnClosed };
  alignas(kCacheLine) std::atomic<int> m_nTurnState{kNoTurn};
  alignas(kCacheLine) std::atomic<uint64_t> m_nNextPosition{0};
  alignas(kCacheLine) std::atomic<uint64_t> m_nHitsAppended{0};
  // The turn's own: the position of the next hit it takes, and its spare
  // records. On a line apart from m_nHitsAppended, which every engine
  // thread reads, since the turn moves the position on with every hit.
  alignas(kCacheLine) uint64_t m_nTurnPosition = 0;
  WafRuleHitList m_listTurnSpares;
  // A slot holds the hit of position P once its state is P + 1, and is free
  // for position P once its state is P (the turn frees it for the position
  // kHandOverSlots later when it takes the hit). The slot's hit is its
  // hand-over thread's until it sets the state to P + 1, and the turn's
  // from then on until it frees the slot: each slot is its own small lock
  // (sixth in the lock order).
  struct HandOverSlot {
    alignas(kCacheLine) std::atomic<uint64_t> state{0};
    WafRuleHit hit;
  };
  HandOverSlot m_slots[kHandOverSlots];
  // One entry per diagnostic counter. Guarded by the diagnostic lock
  // (eighth in the lock order), which also guards the event count and
  // threshold.
  alignas(kCacheLine) std::vector<int> m_vecDiagnostic
      KQ_GUARDED_BY(DiagnosticMutex());
  kvr::CMutexUtil m_mutex KQ_ACQUIRED_BEFORE(CQuarnConfig::m_rwLock);
};

#endif  // KIVORQUARN_EVENTS_QUARNCALLBACK_H_
