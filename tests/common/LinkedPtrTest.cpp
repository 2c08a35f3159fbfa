// LinkedPtr: the owners of one object form a ring, and the object is
// deleted exactly once, by whichever owner leaves last.
#include "common/LinkedPtr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <vector>

namespace kqtest {
namespace {

// Counts its destructions, by name.
struct Tracked {
  explicit Tracked(int id, std::vector<int>* deleted)
      : id(id), deleted(deleted) {}
  ~Tracked() { deleted->push_back(id); }
  int id;
  std::vector<int>* deleted;
};

typedef LinkedPtr<Tracked> Ptr;

class LinkedPtrTest : public ::testing::Test {
 protected:
  Tracked* Make(int id) { return new Tracked(id, &deleted_); }
  std::vector<int> deleted_;
};

TEST_F(LinkedPtrTest, ALonePointerDeletesItsObject) {
  {
    Ptr p(Make(1));
    EXPECT_TRUE(p.unique());
    EXPECT_EQ(p->id, 1);
    EXPECT_EQ((*p).id, 1);
  }
  EXPECT_EQ(deleted_, std::vector<int>{1});
}

TEST_F(LinkedPtrTest, NullPointersOwnNothing) {
  Ptr empty;
  EXPECT_EQ(empty.get(), nullptr);
  EXPECT_TRUE(empty.unique());
  {
    Ptr copy(empty);
    EXPECT_FALSE(empty.unique());
    copy = empty;
  }
  EXPECT_TRUE(empty.unique());
  empty.reset();
  EXPECT_TRUE(deleted_.empty());
}

// Whatever the order in which three owners go, only the last deletes.
TEST_F(LinkedPtrTest, TheLastOfThreeOwnersDeletesInAnyOrder) {
  std::vector<int> order = {0, 1, 2};
  do {
    SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
    deleted_.clear();
    std::unique_ptr<Ptr> owners[3];
    owners[0].reset(new Ptr(Make(7)));
    owners[1].reset(new Ptr(*owners[0]));  // copy of the first
    owners[2].reset(new Ptr(*owners[1]));  // copy of a copy
    for (const auto& o : owners) EXPECT_EQ((*o)->id, 7);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(deleted_.empty()) << "deleted with owners left";
      owners[order[i]].reset();
    }
    EXPECT_EQ(deleted_, std::vector<int>{7});
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(LinkedPtrTest, AssignmentLeavesTheOldRingAndJoinsTheNew) {
  Ptr a(Make(1));
  Ptr b(Make(2));
  Ptr b2(b);
  a = b;  // a was the only owner of 1
  EXPECT_EQ(deleted_, std::vector<int>{1});
  EXPECT_EQ(a.get(), b.get());

  b = Ptr(Make(3));  // 2 still has a and b2
  EXPECT_EQ(deleted_, std::vector<int>{1});
  b2.reset();
  EXPECT_EQ(deleted_, std::vector<int>{1}) << "a still owns 2";
  EXPECT_TRUE(a.unique());
  a.reset();
  EXPECT_EQ(deleted_, (std::vector<int>{1, 2}));
  EXPECT_EQ(b->id, 3);
}

TEST_F(LinkedPtrTest, SelfAssignmentChangesNothing) {
  Ptr alone(Make(1));
  Ptr shared(Make(2));
  Ptr other(shared);
  Ptr& same = alone;
  alone = same;
  Ptr& sameShared = shared;
  shared = sameShared;
  EXPECT_TRUE(deleted_.empty());
  EXPECT_EQ(alone->id, 1);
  EXPECT_TRUE(alone.unique());
  EXPECT_FALSE(shared.unique());
  other.reset();
  EXPECT_TRUE(shared.unique()) << "the ring is still whole";
}

TEST_F(LinkedPtrTest, AssigningAnOwnerOfTheSameObjectKeepsIt) {
  Ptr a(Make(1));
  Ptr b(a);
  Ptr c(b);
  a = c;
  b = a;
  EXPECT_TRUE(deleted_.empty());
  a.reset();
  b.reset();
  EXPECT_TRUE(c.unique());
  EXPECT_TRUE(deleted_.empty());
  c.reset(Make(2));
  EXPECT_EQ(deleted_, std::vector<int>{1});
}

// The hit buffer's way: a record handed into a list whose pointer then
// becomes the only owner; clearing the list deletes every record once.
TEST_F(LinkedPtrTest, OwnersInAListOfCopies) {
  std::list<Ptr> buffer;
  for (int id = 1; id <= 3; ++id) {
    Ptr record(Make(id));
    buffer.push_back(record);
    record.reset();
    EXPECT_TRUE(buffer.back().unique());
  }
  std::list<Ptr> copy = buffer;
  buffer.clear();
  EXPECT_TRUE(deleted_.empty()) << "the copied list still owns them";
  copy.clear();
  EXPECT_EQ(deleted_, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace kqtest
