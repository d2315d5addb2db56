#include "common/sync/atomic_shared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace common {
namespace {

struct Record {
  explicit Record(int v) : a(v), b(-v) {}
  ~Record() { a = b = 12345; }  // a use after release shows as a torn record
  int a, b;
};

TEST(AtomicSharedTest, SnapshotsOutliveReplacement) {
  AtomicShared<const Record> slot;
  EXPECT_FALSE(slot.load());
  slot.store(std::make_shared<const Record>(1));
  auto snap = slot.load();
  auto old = slot.exchange(std::make_shared<const Record>(2));
  EXPECT_EQ(old, snap);
  slot.store(nullptr);
  EXPECT_FALSE(slot.load());
  EXPECT_EQ(snap->a, 1);
  EXPECT_EQ(snap->b, -1);
}

// Every replacement, even by the same reference, moves the version on; a
// snapshot's version names it until then.
TEST(AtomicSharedTest, VersionTellsWhetherASnapshotIsCurrent) {
  AtomicShared<const Record> slot;
  uint64_t v0 = 99;
  EXPECT_FALSE(slot.load(v0));
  EXPECT_EQ(v0, slot.version());
  auto r = std::make_shared<const Record>(1);
  slot.store(r);
  uint64_t v1 = 0;
  EXPECT_EQ(slot.load(v1), r);
  EXPECT_NE(v1, v0);
  EXPECT_EQ(slot.version(), v1);
  slot.store(r);
  EXPECT_NE(slot.version(), v1);
  slot.exchange(nullptr);
  uint64_t v2 = 0;
  EXPECT_FALSE(slot.load(v2));
  EXPECT_EQ(slot.version(), v2);
}

TEST(AtomicSharedTest, ConcurrentReadersSeeWholeRecords) {
  AtomicShared<const Record> slot;
  slot.store(std::make_shared<const Record>(0));
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done.load()) {
        auto snap = slot.load();
        ASSERT_TRUE(snap);
        ASSERT_EQ(snap->a, -snap->b);
        ASSERT_GE(snap->a, last);  // one writer: values never go back
        last = snap->a;
      }
    });
  }
  for (int v = 1; v <= 20000; ++v) slot.store(std::make_shared<const Record>(v));
  done = true;
  for (auto& t : readers) t.join();
}

}  // namespace
}  // namespace common
