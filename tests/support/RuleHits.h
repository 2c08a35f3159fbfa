// The rule hit the tests hand the module, for tests that need one and care
// about no more than its rule id and payload. Header-only, on the
// simulated engine's record builders alone, so that hosts without a test
// framework use it too.
#ifndef KIVORQUARN_TESTS_SUPPORT_RULEHITS_H_
#define KIVORQUARN_TESTS_SUPPORT_RULEHITS_H_

#include <string>

#include "sim/engine_event.h"

namespace kqtest {

// A hit of `rule_id` from 192.168.1.10:51000 to 10.0.0.5:80, action 1. The
// source address has its top bit set, so a reader that takes it as signed
// shows.
inline quarnsim::RuleHit HitWithId(
    const std::string& rule_id, const std::string& payload = "GET / HTTP/1.1") {
  quarnsim::RuleHit hit;
  hit.source_ip = 0xC0A8010A;
  hit.dest_ip = 0x0A000005;
  hit.source_port = 51000;
  hit.dest_port = 80;
  hit.action = 1;
  hit.rule_id = rule_id;
  hit.payload = payload;
  return hit;
}

}  // namespace kqtest

#endif  // KIVORQUARN_TESTS_SUPPORT_RULEHITS_H_
