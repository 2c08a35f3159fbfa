// CSingleton<T>: the process-wide instance holder behind every singleton of
// the module (and of the agent libraries, which expose theirs the same way).
//
//   T derives publicly from CSingleton<T>.
//   NewInstance()    creates the instance on first call, returns it always.
//   GetInstance()    returns the instance or null; never creates.
//   RemoveInstance() destroys the instance through the virtual destructor.
//
// No operation takes a lock: singletons are created before other threads
// use them.
//
// The members are defined outside the class on purpose. A library that
// exports an instantiation declares it `extern template` with its export
// macro in its header and instantiates it in one source file; hosts then
// reach the library's own m_pInstance instead of a private copy. With mingw a
// dllexport'ed explicit instantiation exports only out-of-line members.
#ifndef KIVORQUARN_SINGLETON_H_
#define KIVORQUARN_SINGLETON_H_

template <class T>
class CSingleton {
 public:
  static T* NewInstance();
  static T* GetInstance();
  static void RemoveInstance();

  virtual ~CSingleton();

 protected:
  CSingleton();

 private:
  static T* m_pInstance;
};

template <class T>
T* CSingleton<T>::m_pInstance = nullptr;

template <class T>
CSingleton<T>::CSingleton() {}

template <class T>
CSingleton<T>::~CSingleton() {}

template <class T>
T* CSingleton<T>::NewInstance() {
  if (m_pInstance == nullptr) m_pInstance = new T();
  return m_pInstance;
}

template <class T>
T* CSingleton<T>::GetInstance() {
  return m_pInstance;
}

template <class T>
void CSingleton<T>::RemoveInstance() {
  if (m_pInstance != nullptr) {
    T* instance = m_pInstance;
    m_pInstance = nullptr;
    delete instance;
  }
}

#endif  // KIVORQUARN_SINGLETON_H_
