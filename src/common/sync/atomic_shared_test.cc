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
