// The service rows: the logger, the network library and the configuration
// library. Nothing is sent unless --send names a type.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Flag.h"
#include "Rows.h"
#include "host/kivorConfig.h"
#include "host/kivorNetWork.h"
#include "kivorQuarn/host/kvrUtil.h"

namespace agentcheck {

namespace {

const int kThreads = 8;
const int kLinesEach = 25;
const int kMessagesEach = 4;
const int kTraceLevel = 4;
// How long several threads together may take before the row gives up on
// them (they are left behind).
const std::chrono::milliseconds kTogether(10000);

// Runs `work(thread)` on kThreads threads that start together, and raises
// `done` once every one has returned. The threads are left behind if one
// never returns.
template <typename Work>
void RunTogether(Work work, const std::shared_ptr<Flag>& done) {
  auto start = std::make_shared<Flag>();
  auto left = std::make_shared<std::atomic<int>>(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    std::thread([t, work, start, left, done] {
      start->Wait(kTogether);
      work(t);
      if (--*left == 0) done->Raise();
    }).detach();
  }
  start->Raise();
}

long long MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - t)
      .count();
}

}  // namespace

Outcome CheckLogger(const Options&) {
  kvr::CLogMessage* logger = kvr::CLogMessage::GetInstance();
  if (logger == nullptr) return Outcome::Broken("GetInstance() is null");
  kvr::CLogMessage* elsewhere = nullptr;
  std::thread([&elsewhere] {
    elsewhere = kvr::CLogMessage::GetInstance();
  }).join();
  if (elsewhere != logger) {
    return Outcome::Broken(
        "GetInstance() gave another logger on another thread");
  }
  auto done = std::make_shared<Flag>();
  const auto begin = std::chrono::steady_clock::now();
  RunTogether(
      [logger](int thread) {
        for (int i = 0; i < kLinesEach; ++i) {
          if (i % 2 == 0) {
            logger->log(kTraceLevel, __FILE__, __LINE__,
                        "kivorQuarn-agentcheck: line %d of %d from thread %d",
                        i + 1, kLinesEach, thread);
          } else {
            logger->WriteLogMessage(
                "kivorQuarn-agentcheck: a ready line from thread " +
                    std::to_string(thread),
                kTraceLevel);
          }
        }
      },
      done);
  const int lines = kThreads * kLinesEach;
  if (!done->Wait(kTogether)) {
    return Outcome::Broken(std::to_string(lines) + " lines from " +
                           std::to_string(kThreads) +
                           " threads at once did not all return in " +
                           std::to_string(kTogether.count()) + " ms");
  }
  const long long ms = MsSince(begin);
  return Outcome::Held("one logger on every thread; " + std::to_string(lines) +
                       " lines (level 4) from " + std::to_string(kThreads) +
                       " threads at once returned in " + std::to_string(ms) +
                       " ms");
}

Outcome CheckNetwork(const Options&) {
  CNetWork* network = CSingleton<CNetWork>::GetInstance();
  return Outcome::If(network != nullptr,
                     network != nullptr ? "there, before any call of the module"
                                        : "GetInstance() is null");
}

Outcome CheckNetworkSend(const Options& options) {
  const int messages = kThreads * kMessagesEach;
  if (options.sendType.empty()) {
    return Outcome::NotChecked("nothing sent; --send TYPE sends " +
                               std::to_string(messages) + " messages from " +
                               std::to_string(kThreads) + " threads at once");
  }
  CNetWork* network = CSingleton<CNetWork>::GetInstance();
  if (network == nullptr) return Outcome::Broken("GetInstance() is null");
  auto accepted = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<Flag>();
  const std::string type = options.sendType;
  const auto begin = std::chrono::steady_clock::now();
  RunTogether(
      [network, type, accepted](int thread) {
        for (int i = 0; i < kMessagesEach; ++i) {
          const std::string body =
              "{\"agentcheck\":{\"thread\":" + std::to_string(thread) +
              ",\"message\":" + std::to_string(i) + "}}";
          if (network->SendNetMessage(type, body)) ++*accepted;
        }
      },
      done);
  const std::string what = std::to_string(messages) + " messages \"" + type +
                           "\" from " + std::to_string(kThreads) +
                           " threads at once";
  if (!done->Wait(kTogether)) {
    return Outcome::Broken(what + ": not every call returned in " +
                           std::to_string(kTogether.count()) + " ms");
  }
  return Outcome::Held(what + ": every call returned, " +
                       std::to_string(accepted->load()) + " accepted, in " +
                       std::to_string(MsSince(begin)) + " ms");
}

Outcome CheckConfig(const Options&) {
  CKivorConfig* config = CSingleton<CKivorConfig>::GetInstance();
  if (config == nullptr) return Outcome::Broken("GetInstance() is null");
  const bool enabled = config->IsQuarnEnabled();
  const int minutes = config->WafRuleRefreshInMinute();
  std::string seen = std::string("IsQuarnEnabled() ") +
                     (enabled ? "true" : "false") +
                     ", WafRuleRefreshInMinute() " + std::to_string(minutes);
  if (!enabled) seen += " (the module installs no engine module meanwhile)";
  if (minutes <= 0) seen += " (the module's rule timer gets no real period)";
  return Outcome::Held(seen);
}

}  // namespace agentcheck
