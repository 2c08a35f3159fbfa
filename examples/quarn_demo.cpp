// A walk through the engine binding as a host would use it: load the engine
// library from <app dir>/quarn, install the master module with an event
// callback, start and stop the engine, and remove the module again. Each
// step prints what the engine answered; the engine's events are printed as
// they arrive on the engine's thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

#include "kivorQuarn/QuarnApiWrapper.h"

namespace {

std::string AppDir() {
#if defined(_WIN32)
  char buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
  std::string path(buf, n);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
#else
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
#endif
  return path.substr(0, path.rfind('/'));
}

std::atomic<int> g_events{0};

int32_t ReadInt32(const unsigned char* record, size_t offset) {
  int32_t value;
  std::memcpy(&value, record + offset, sizeof(value));
  return value;
}

// Event records: type at byte 4, sub-type at 20; a log line (2/1) holds its
// length at 28 and its text from 32.
int OnEvent(void* event) {
  const unsigned char* record = static_cast<const unsigned char*>(event);
  const int32_t type = ReadInt32(record, 4);
  const int32_t subtype = ReadInt32(record, 20);
  if (type == 2 && subtype == 1) {
    const int32_t len = ReadInt32(record, 28);
    std::printf("  engine event: log \"%.*s\"\n", static_cast<int>(len),
                reinterpret_cast<const char*>(record + 32));
  } else {
    std::printf("  engine event: type %d, sub-type %d\n", type, subtype);
  }
  std::fflush(stdout);
  ++g_events;
  return 0;
}

// The engine delivers on its own thread; give it a moment to catch up.
void WaitForEvents(int count) {
  for (int i = 0; i < 100 && g_events < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Step(const char* what, int result) {
  std::printf("%-40s -> %d\n", what, result);
  std::fflush(stdout);
}

}  // namespace

int main() {
  CQuarnApiWrapper* engine = CSingleton<CQuarnApiWrapper>::NewInstance();
  if (!engine->LoadQuarn()) {
    std::printf("the engine library did not load (see the log above)\n");
    return 1;
  }
  std::printf("engine library loaded from %s/quarn\n", AppDir().c_str());

  char master[] = "quarn";
  std::string driver = AppDir() + "/quarn/2012/x64/quarn.sys";
  Step("kmod_is_install(quarn)", engine->kmod_is_install(master));
  Step("init_defense_mod(<driver>, 2, OnEvent)",
       engine->init_defense_mod(driver.data(), 2, &OnEvent));
  Step("init_defense_mod again (-2: exists)",
       engine->init_defense_mod(driver.data(), 2, &OnEvent));
  Step("kmod_is_install(quarn)", engine->kmod_is_install(master));
  WaitForEvents(1);
  Step("start_defense_engine()", engine->start_defense_engine());
  WaitForEvents(2);
  Step("is_engine_dead()", engine->is_engine_dead());
  Step("is_mod_alive(2)", engine->is_mod_alive(2));
  Step("disabled_defense_engine(2)", engine->disabled_defense_engine(2));
  Step("is_mod_alive(2)", engine->is_mod_alive(2));
  Step("stop_defense_engine()", engine->stop_defense_engine());
  Step("is_engine_dead()", engine->is_engine_dead());
  Step("uninit_defense_mod(2)", engine->uninit_defense_mod(2));
  Step("kmod_is_install(quarn) (-3: absent)", engine->kmod_is_install(master));

  // Removing the binding unloads the engine library; its event thread has
  // delivered everything by then.
  CSingleton<CQuarnApiWrapper>::RemoveInstance();
  std::printf("binding removed, engine library unloaded\n");
  return 0;
}
