// LinkedPtr<T>: shared ownership of a heap object without a count.
//
// All pointers that own one object form a ring: each holds the object's
// address and a link to the next owner. A new pointer is a ring of one; a
// copy joins the ring right after its source; a pointer that is destroyed,
// reset or assigned leaves its ring, and the one that finds itself alone
// deletes the object.
//
// Nothing here is atomic. Copying or releasing a pointer changes its ring
// neighbours, so all pointers to one object must be copied and released
// under one lock (for the buffered rule hits, the hit buffer's mutex). A
// pointer that is alone may be used freely by the thread that holds it.
#ifndef KIVORQUARN_COMMON_LINKEDPTR_H_
#define KIVORQUARN_COMMON_LINKEDPTR_H_

template <typename T>
class LinkedPtr {
 public:
  // Owns `value` (may be null) alone.
  explicit LinkedPtr(T* value = nullptr) : m_pValue(value), m_pNext(this) {}
  LinkedPtr(const LinkedPtr& other) { Join(other); }
  LinkedPtr& operator=(const LinkedPtr& other) {
    if (&other != this) {
      Depart();
      Join(other);
    }
    return *this;
  }
  ~LinkedPtr() { Depart(); }

  // Gives up this pointer's share and owns `value` alone instead.
  void reset(T* value = nullptr) {
    Depart();
    m_pValue = value;
    m_pNext = this;
  }

  T* get() const { return m_pValue; }
  T& operator*() const { return *m_pValue; }
  T* operator->() const { return m_pValue; }

  // No other pointer shares the object.
  bool unique() const { return m_pNext == this; }

 private:
  // Shares other's object, entering its ring right after it.
  void Join(const LinkedPtr& other) {
    m_pValue = other.m_pValue;
    m_pNext = other.m_pNext;
    other.m_pNext = this;
  }

  // Leaves the ring; the last owner deletes the object. Finding the
  // predecessor walks the ring, which is short: a buffered hit has one
  // owner but for the moment it is handed over.
  void Depart() {
    if (m_pNext == this) {
      delete m_pValue;
    } else {
      const LinkedPtr* before = m_pNext;
      while (before->m_pNext != this) before = before->m_pNext;
      before->m_pNext = m_pNext;
    }
  }

  T* m_pValue;
  // Mutable: a copy links itself into the ring of a const source.
  mutable const LinkedPtr* m_pNext;
};

#endif  // KIVORQUARN_COMMON_LINKEDPTR_H_
