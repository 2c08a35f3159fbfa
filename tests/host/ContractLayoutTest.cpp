// The virtual tables of the agent's classes as the module declares them, and
// of the manager that derives from the timer base. The agent's libraries are
// built against their own headers: a virtual member more or less in ours
// moves the slots, and the agent's timer thread would then call whatever now
// sits where it expects timeEvent (a destructor, once per period).
//
// Each class is compared with a reference class that has exactly the virtual
// members it must have: the slot of each of those members, and the slot that
// a virtual member added by a derived class gets, which is the count of the
// base's own slots.
#include <gtest/gtest.h>

#include <stdint.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "host/kivorConfig.h"
#include "host/kivorNetWork.h"
#include "kivorQuarn/QuarnMgr.h"
#include "kivorQuarn/host/kvrUtil.h"

namespace {

// The slot a pointer to a virtual member names. Both builds use g++'s
// encoding (the Itanium C++ ABI, also on mingw): the first word is 1 plus the
// slot's byte offset in the table; a non-virtual member's first word is the
// function's address, which is even.
template <typename MemberPointer>
long VirtualSlot(MemberPointer member) {
  static_assert(sizeof(member) == 2 * sizeof(uintptr_t),
                "a member pointer is two words");
  uintptr_t words[2];
  std::memcpy(words, &member, sizeof(words));
  if ((words[0] & 1) == 0) return -1;
  return static_cast<long>((words[0] - 1) / sizeof(void*));
}

// What the agent's timer base must look like: one virtual member, timeEvent.
struct TimerReference {
  virtual void timeEvent(int) {}
};
// What a singleton of the agent's must look like: a virtual destructor only.
struct SingletonReference {
  virtual ~SingletonReference() {}
};

// A virtual member added by a derived class goes after all of its base's
// slots; its slot is the count of those.
template <class Base>
struct Appended : Base {
  virtual void Next() {}
  static long BaseSlots() { return VirtualSlot(&Appended::Next); }
};

// Names the protected timeEvent as the timer thread reaches it.
template <class Owner>
struct TimeEventOf : Owner {
  static long Slot() { return VirtualSlot(&TimeEventOf::timeEvent); }
};

static_assert(std::is_polymorphic<kvr::CTimerEvent>::value,
              "timeEvent is virtual");
static_assert(!std::has_virtual_destructor<kvr::CTimerEvent>::value,
              "the timer base's destructor is not virtual");
static_assert(sizeof(kvr::CTimerEvent) == sizeof(void*),
              "the timer base holds its table pointer and nothing else");
static_assert(!std::has_virtual_destructor<CQuarnMgr>::value,
              "the manager's destructor is not virtual");
static_assert(std::has_virtual_destructor<CNetWork>::value &&
                  std::has_virtual_destructor<CKivorConfig>::value,
              "the agent's singletons are destroyed through their holder");

// The time's formatting is no const member in the agent's library: a const
// one would be another symbol, which the agent's library does not export.
static_assert(
    std::is_same<decltype(&kvr::CTimeUtil::ToString),
                 std::string (kvr::CTimeUtil::*)(const std::string&)>::value,
    "CTimeUtil::ToString as the agent declares it");

TEST(ContractLayoutTest, ReferencesHaveTheSlotsTheyStandFor) {
  // Guards the probe itself: a slot count of 0 and a wrong encoding would
  // let everything below pass.
  EXPECT_EQ(TimeEventOf<TimerReference>::Slot(), 0);
  EXPECT_EQ(Appended<TimerReference>::BaseSlots(), 1);
  EXPECT_GE(Appended<SingletonReference>::BaseSlots(), 1);
}

TEST(ContractLayoutTest, TimerBaseHasOnlyTimeEventInTheFirstSlot) {
  EXPECT_EQ(TimeEventOf<kvr::CTimerEvent>::Slot(),
            TimeEventOf<TimerReference>::Slot());
  EXPECT_EQ(Appended<kvr::CTimerEvent>::BaseSlots(),
            Appended<TimerReference>::BaseSlots());
}

TEST(ContractLayoutTest, ManagerAddsNoVirtualMember) {
  EXPECT_EQ(TimeEventOf<CQuarnMgr>::Slot(),
            TimeEventOf<TimerReference>::Slot());
  EXPECT_EQ(Appended<CQuarnMgr>::BaseSlots(),
            Appended<TimerReference>::BaseSlots());
}

TEST(ContractLayoutTest, AgentSingletonsHaveOnlyTheirDestructor) {
  const long expected = Appended<SingletonReference>::BaseSlots();
  EXPECT_EQ(Appended<CNetWork>::BaseSlots(), expected);
  EXPECT_EQ(Appended<CKivorConfig>::BaseSlots(), expected);
}

}  // namespace
