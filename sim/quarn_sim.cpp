// The control interface: plain C over the one engine.
#include "quarn_sim.h"

#include <cstring>
#include <string>
#include <vector>

#include "Engine.h"
#include "Hang.h"
#include "Traffic.h"
#include "engine_event.h"

using quarnsim::TheEngine;

namespace {

// Copies at most size-1 bytes and a NUL; answers the text's full length.
int CopyText(const std::string& text, char* buf, int size) {
  // Testing size > 0 first keeps size - 1 from going negative, which the cast to size_t would turn
  // into a huge limit. Without a usable buffer only the length is answered, so a caller can ask
  // for it first and then allocate length + 1 bytes.
  if (buf != nullptr && size > 0) {
    // With a text of 10 bytes and size 4, n is 3: three bytes are copied, the NUL goes to buf[3]
    // and the answer is 10. An answer of size or more therefore means the text was cut.
    const size_t n = text.size() < static_cast<size_t>(size - 1)
                         ? text.size()
                         : static_cast<size_t>(size - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
  return static_cast<int>(text.size());
}

// Unlike CopyText it adds no NUL and uses the whole buffer, since the bytes may contain zeros.
// Only an answer greater than size means that bytes were cut: 4 bytes fit a buffer of 4.
int CopyBytes(const std::string& data, void* buf, int size) {
  if (buf != nullptr && size > 0) {
    const size_t n = data.size() < static_cast<size_t>(size)
                         ? data.size()
                         : static_cast<size_t>(size);
    std::memcpy(buf, data.data(), n);
  }
  return static_cast<int>(data.size());
}

}  // namespace

extern "C" {

void quarn_sim_reset(void) {
  quarnsim::ClearHangs();
  TheEngine().Reset();
}

void quarn_sim_force_result(const char* entry, int result) {
  if (entry != nullptr) TheEngine().ForceResult(entry, result);
}

void quarn_sim_clear_forced(const char* entry) {
  // NULL is passed on rather than filtered as in quarn_sim_force_result, because here it has a
  // meaning: every forced result is undone.
  TheEngine().ClearForced(entry);
}

void quarn_sim_hang(const char* entry, int milliseconds) {
  if (entry != nullptr) quarnsim::SetHang(entry, milliseconds);
}

int quarn_sim_hanging_calls(void) { return quarnsim::HangingCalls(); }

int quarn_sim_hung_calls_returned(void) {
  return quarnsim::HungCallsReturned();
}

int quarn_sim_call_count(void) { return TheEngine().CallCount(); }

void quarn_sim_clear_calls(void) { TheEngine().ClearCalls(); }

int quarn_sim_call_text(int index, char* buf, int size) {
  std::string text;
  if (!TheEngine().CallText(index, &text)) return -1;
  return CopyText(text, buf, size);
}

int quarn_sim_call_data(int index, void* buf, int size) {
  std::string data;
  // The failures are negative so that they stay apart from 0, the length answered for a call that
  // carried no data.
  switch (TheEngine().CallData(index, &data)) {
    case quarnsim::Engine::kNoSuchCall:
      return -1;
    case quarnsim::Engine::kCallDataDropped:
      return -2;
    default:
      return CopyBytes(data, buf, size);
  }
}

void* quarn_sim_callback(void) {
  return reinterpret_cast<void*>(TheEngine().Callback());
}

int quarn_sim_is_installed(int module) {
  return TheEngine().IsInstalled(module) ? 1 : 0;
}

void quarn_sim_set_installed(int module, int installed) {
  TheEngine().SetInstalled(module, installed != 0);
}

int quarn_sim_is_started(void) { return TheEngine().IsStarted() ? 1 : 0; }

int quarn_sim_is_enabled(int module) {
  return TheEngine().IsEnabled(module) ? 1 : 0;
}

int quarn_sim_timeout(void) { return TheEngine().Timeout(); }

void quarn_sim_kill(void) { TheEngine().Kill(); }

int quarn_sim_inject(const void* record, int size) {
  // The sign is checked before the cast below, which would turn -1 into an enormous size_t. A NULL
  // record with size 0 passes.
  if (size < 0 || (record == nullptr && size > 0)) return -1;
  return TheEngine().Inject(record, static_cast<size_t>(size));
}

int quarn_sim_emit_log(const char* text, int len) {
  // The test is len != 0, not len > 0, since a negative length sends the text to strlen, which
  // must not get NULL.
  if (text == nullptr && len != 0) return -1;
  const size_t n = len < 0 ? std::strlen(text) : static_cast<size_t>(len);
  return TheEngine().Emit(
      quarnsim::MakeLogEvent(std::string(text ? text : "", n)));
}

int quarn_sim_emit_rule_hit(unsigned int sip, unsigned int dip,
                            unsigned short sport, unsigned short dport,
                            unsigned int action, const char* rule_id,
                            const void* payload, int len) {
  if (len < 0 || (payload == nullptr && len > 0)) return -1;
  quarnsim::RuleHit hit;
  hit.source_ip = sip;
  hit.dest_ip = dip;
  hit.source_port = sport;
  hit.dest_port = dport;
  hit.action = action;
  if (rule_id != nullptr) hit.rule_id = rule_id;
  // assign is skipped for length 0, where payload may be NULL.
  if (len > 0) hit.payload.assign(static_cast<const char*>(payload), len);
  return TheEngine().Emit(quarnsim::MakeRuleHitEvent(hit));
}

int quarn_sim_emit_diagnostic(const int* counters, int count) {
  if (count < 0 || (counters == nullptr && count > 0)) return -1;
  // NULL with count 0 gives an empty range, so the vector is simply empty.
  const std::vector<int32_t> values(counters, counters + count);
  return TheEngine().Emit(quarnsim::MakeDiagnosticEvent(values));
}

int quarn_sim_drain(void) { return TheEngine().Drain(); }

void quarn_sim_hold_events(int hold) { TheEngine().HoldEvents(hold != 0); }

int quarn_sim_event_result(int ticket) {
  return TheEngine().EventResult(ticket);
}

unsigned long quarn_sim_event_thread(void) { return TheEngine().EventThread(); }

int quarn_sim_traffic(const char* text, int len, int* error_line, char* error,
                      int size) {
  if (len < 0 || (text == nullptr && len > 0)) return -1;
  std::vector<quarnsim::Request> requests;
  int line = 0;
  std::string why;
  if (!quarnsim::ReadTraffic(text, static_cast<size_t>(len), &requests, &line,
                             &why)) {
    // The outputs are written on this path only. Unusable arguments also answer -1 but leave both
    // untouched, so a caller that wants to tell the two apart sets *error_line beforehand.
    if (error_line != nullptr) *error_line = line;
    CopyText(why, error, size);
    return -1;
  }
  // Reached only once the whole text has been read, so a bad last line keeps the good ones before
  // it from being inspected.
  return TheEngine().Inspect(requests);
}

}  // extern "C"
