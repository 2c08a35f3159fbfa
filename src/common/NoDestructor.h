// NoDestructor<T>: a T that is made once and never destroyed.
//
// For objects that other threads may still reach while the process's static
// objects are torn down (the engine calling back, a timer tick, the module's
// end at exit): an object with static storage would be destroyed among the
// statics and then used. This one lives in storage of its own, with no
// allocation, so that making it cannot fail for want of memory; its memory
// goes with the process.
//
//   NoDestructor<CallGate> g_gate;   // at namespace scope: made at load
//   g_gate->Close(limit);
#ifndef KIVORQUARN_COMMON_NODESTRUCTOR_H_
#define KIVORQUARN_COMMON_NODESTRUCTOR_H_

#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (&m_storage) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T* get() { return std::launder(reinterpret_cast<T*>(&m_storage)); }
  T* operator->() { return get(); }
  T& operator*() { return *get(); }

 private:
  typename std::aligned_storage<sizeof(T), alignof(T)>::type m_storage;
};

#endif  // KIVORQUARN_COMMON_NODESTRUCTOR_H_
