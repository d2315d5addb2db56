#include "common/sync/chan.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace common {
namespace {

TEST(ChanTest, BufferedIsFifoAndNonBlockingOpsNeverWait) {
  Chan<int> c(2);
  EXPECT_FALSE(c.TryRecv());
  EXPECT_TRUE(c.TrySend(1));
  EXPECT_TRUE(c.TrySend(2));
  EXPECT_FALSE(c.TrySend(3));  // full
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(c.TryRecv(), 1);
  EXPECT_TRUE(c.Send(4));
  EXPECT_EQ(c.Recv(), 2);
  EXPECT_EQ(c.TryRecv(), 4);
  EXPECT_EQ(c.size(), 0u);
}

TEST(ChanTest, ClosedChanDrainsThenReportsEnd) {
  Chan<std::unique_ptr<int>> c(3);  // move-only values work too
  ASSERT_TRUE(c.Send(std::make_unique<int>(7)));
  c.Close();
  c.Close();
  EXPECT_FALSE(c.Send(std::make_unique<int>(8)));
  EXPECT_FALSE(c.TrySend(std::make_unique<int>(9)));
  auto v = c.Recv();
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 7);
  EXPECT_FALSE(c.Recv());
  EXPECT_FALSE(c.TryRecv());
}

TEST(ChanTest, ZeroCapacityHandsOver) {
  Chan<int> c(0);
  EXPECT_FALSE(c.TrySend(1));  // nobody is receiving

  bool sent = false;
  std::thread sender([&] { sent = c.Send(42); });
  // The value is never buffered: it can only be taken from the waiting sender.
  std::optional<int> got;
  while (!(got = c.TryRecv())) {
    EXPECT_EQ(c.size(), 0u);
    std::this_thread::yield();
  }
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(*got, 42);

  // A receiver already waiting accepts a non-blocking put.
  std::optional<int> received;
  std::thread receiver([&] { received = c.Recv(); });
  while (!c.TrySend(5)) std::this_thread::yield();
  receiver.join();
  EXPECT_EQ(received, 5);
}

TEST(ChanTest, CloseFailsWaitingSendersAndReleasesReceivers) {
  Chan<int> full(1);
  ASSERT_TRUE(full.TrySend(1));
  Chan<int> handover(0);
  Chan<int> empty(4);
  bool fullSent = true, handoverSent = true;
  std::optional<int> got = 99;
  std::thread a([&] { fullSent = full.Send(2); });
  std::thread b([&] { handoverSent = handover.Send(3); });
  std::thread r([&] { got = empty.Recv(); });
  full.Close();
  handover.Close();
  empty.Close();
  a.join();
  b.join();
  r.join();
  EXPECT_FALSE(fullSent);
  EXPECT_FALSE(handoverSent);
  EXPECT_FALSE(got);
  EXPECT_EQ(full.Recv(), 1);  // the queued value is still there
  EXPECT_FALSE(full.Recv());
}

TEST(ChanTest, WaitingSenderMovesIntoFreedRoomInOrder) {
  Chan<int> c(1);
  ASSERT_TRUE(c.TrySend(1));
  std::thread sender([&] { EXPECT_TRUE(c.Send(2)); });
  EXPECT_EQ(c.Recv(), 1);
  EXPECT_EQ(c.Recv(), 2);
  sender.join();
}

// Every value sent by several producers reaches exactly one of several
// consumers, whatever the capacity.
TEST(ChanTest, ManyProducersAndConsumersLoseNothing) {
  for (size_t cap : {0u, 1u, 16u}) {
    Chan<int> c(cap);
    constexpr int kProducers = 4, kPerProducer = 2000, kConsumers = 3;
    std::vector<std::vector<int>> got(kConsumers);
    std::vector<std::thread> threads;
    for (int k = 0; k < kConsumers; ++k) {
      threads.emplace_back([&, k] {
        while (auto v = c.Recv()) got[k].push_back(*v);
      });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          int v = p * kPerProducer + i;
          if (i % 2 == 0) {
            ASSERT_TRUE(c.Send(v));
          } else {
            while (!c.TrySend(v)) std::this_thread::yield();
          }
        }
      });
    }
    for (auto& t : producers) t.join();
    c.Close();
    for (auto& t : threads) t.join();
    std::set<int> all;
    size_t n = 0;
    for (auto& g : got) {
      // Each consumer sees each producer's values in the order they were sent.
      std::vector<int> last(kProducers, -1);
      for (int v : g) {
        EXPECT_GT(v, last[v / kPerProducer]);
        last[v / kPerProducer] = v;
      }
      n += g.size();
      all.insert(g.begin(), g.end());
    }
    EXPECT_EQ(n, size_t{kProducers * kPerProducer}) << "capacity " << cap;
    EXPECT_EQ(all.size(), size_t{kProducers * kPerProducer}) << "capacity " << cap;
  }
}

}  // namespace
}  // namespace common
