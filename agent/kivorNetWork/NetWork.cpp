// The network library: every accepted message becomes one line
// {"type":"TYPE","body":BODY} on KIVOR_NET_OUT, where a test reads it back.
// KIVOR_NET_REFUSE=1 refuses every message; KIVOR_NET_DELAY_MS=N makes each
// send take N milliseconds first, as a delivery stuck in the agent's
// transport would. The edge flavour (KVR_AGENT_EDGE) delivers one message at
// a time, slowly: a lock is held across a delivery of about a millisecond
// (and the delay), refusals included, so that concurrent senders wait for
// one another.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "host/kivorNetWork.h"
#include "kvrUtil/Env.h"

// The one instantiation hosts reach. It is exported through the header's
// `extern template` declaration, whose KIVORNETWORK_API GCC applies here (and
// rejects when repeated).
template class CSingleton<CNetWork>;

namespace {

// Hosts find the instance ready: it is made when the library is loaded.
struct CreateInstance {
  CreateInstance() { CSingleton<CNetWork>::NewInstance(); }
} g_createInstance;

#if defined(KVR_AGENT_EDGE)
const auto kDeliveryTime = std::chrono::milliseconds(1);
#else
const auto kDeliveryTime = std::chrono::milliseconds(0);
#endif

// Held across a whole delivery, when it takes time.
std::mutex& DeliveryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Serialises the lines of concurrent senders.
std::mutex& OutputMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// The type as a JSON string's content. The body is already JSON and goes out
// as handed over.
std::string JsonEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof(escape), "\\u%04x", u);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out;
}

bool WriteAll(std::FILE* file, const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), file) == line.size();
}

}  // namespace

CNetWork::CNetWork() {}

CNetWork::~CNetWork() {}

bool CNetWork::SendNetMessage(const std::string& type,
                              const std::string& body) {
  std::unique_lock<std::mutex> delivery(DeliveryMutex(), std::defer_lock);
  if (kDeliveryTime.count() > 0) {
    delivery.lock();
    std::this_thread::sleep_for(kDeliveryTime);
  }
  const std::string delay = kvr::os::EnvOrEmpty("KIVOR_NET_DELAY_MS");
  if (!delay.empty()) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::strtol(delay.c_str(), nullptr, 10)));
  }
  if (kvr::os::EnvOrEmpty("KIVOR_NET_REFUSE") == "1") return false;
  const std::string out = kvr::os::EnvOrEmpty("KIVOR_NET_OUT");
  if (out.empty()) return true;  // no server: delivered into the void

  const std::string line =
      "{\"type\":\"" + JsonEscaped(type) + "\",\"body\":" + body + "}\n";
  std::lock_guard<std::mutex> guard(OutputMutex());
  if (out == "-") {
    const bool written = WriteAll(stdout, line);
    return std::fflush(stdout) == 0 && written;
  }
  // Opened per message, so a reader may remove or truncate the file at any
  // time between messages.
  std::FILE* file = std::fopen(out.c_str(), "ab");
  if (file == nullptr) return false;
  const bool written = WriteAll(file, line);
  return std::fclose(file) == 0 && written;
}
