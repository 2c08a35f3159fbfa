#include "Hang.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace quarnsim {

namespace {

struct Hangs {
  std::mutex mutex;
  std::map<std::string, int> milliseconds;  // guarded by mutex
};

// Never destroyed, since a hung call may still come back after the statics
// go, and made in storage of the library's own, which an unload takes with
// it.
Hangs& TheHangs() {
  alignas(Hangs) static unsigned char storage[sizeof(Hangs)];
  static Hangs* const hangs = new (storage) Hangs;
  return *hangs;
}

std::atomic<bool> g_bAnyHang{false};
std::atomic<int> g_nHanging{0};
std::atomic<int> g_nReturned{0};

}  // namespace

void SetHang(const char* entry, int milliseconds) {
  Hangs& hangs = TheHangs();
  std::lock_guard<std::mutex> lock(hangs.mutex);
  if (milliseconds > 0) {
    hangs.milliseconds[entry] = milliseconds;
  } else {
    hangs.milliseconds.erase(entry);
  }
  g_bAnyHang = !hangs.milliseconds.empty();
}

void ClearHangs() {
  Hangs& hangs = TheHangs();
  std::lock_guard<std::mutex> lock(hangs.mutex);
  hangs.milliseconds.clear();
  g_bAnyHang = false;
}

void HangIfAsked(const char* entry) {
  if (!g_bAnyHang) return;
  int milliseconds = 0;
  {
    Hangs& hangs = TheHangs();
    std::lock_guard<std::mutex> lock(hangs.mutex);
    auto it = hangs.milliseconds.find(entry);
    if (it == hangs.milliseconds.end()) return;
    milliseconds = it->second;
  }
  ++g_nHanging;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  --g_nHanging;
  ++g_nReturned;
}

int HangingCalls() { return g_nHanging; }

int HungCallsReturned() { return g_nReturned; }

}  // namespace quarnsim
