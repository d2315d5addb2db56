#include "common/sync/select.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(SelectTest, ReadyCasesWinInOrderOverTheDeadline) {
  Signal stop, stale;
  Chan<int> c(4);
  stale.Close();
  ASSERT_TRUE(c.TrySend(9));
  {
    Select sel;
    std::optional<int> v;
    int s = sel.OnSignal(stop);
    int r = sel.OnRecv(c, v);
    int st = sel.OnSignal(stale);
    (void)s;
    (void)st;
    EXPECT_EQ(sel.WaitUntil(std::chrono::steady_clock::now() - 1s), r);
    EXPECT_EQ(v, 9);
  }
  {
    // The closed signal stays signalled for every later wait.
    for (int i = 0; i < 2; ++i) {
      Select sel;
      std::optional<int> v;
      sel.OnRecv(c, v);
      int st = sel.OnSignal(stale);
      EXPECT_EQ(sel.WaitFor(0ms), st);
      EXPECT_FALSE(v);
    }
  }
}

TEST(SelectTest, TimesOutWhenNothingFires) {
  Signal s;
  Chan<int> c(0);
  Select sel;
  std::optional<int> v;
  sel.OnSignal(s);
  sel.OnSignal(nullptr);  // an absent signal never fires
  sel.OnRecv(c, v);
  EXPECT_EQ(sel.WaitFor(5ms), Select::kTimeout);
  EXPECT_FALSE(v);
  // The finished wait left nothing behind: a hand-over finds no receiver.
  EXPECT_FALSE(c.TrySend(1));
}

TEST(SelectTest, WakesOnLaterEvents) {
  Signal s;
  Chan<int> c(0);
  {
    Select sel;
    std::optional<int> v;
    int sc = sel.OnSignal(s);
    int rc = sel.OnRecv(c, v);
    std::thread sender([&] { EXPECT_TRUE(c.Send(3)); });  // hand-over to the select
    EXPECT_EQ(sel.Wait(), rc);
    EXPECT_EQ(v, 3);
    (void)sc;
    sender.join();
  }
  {
    Select sel;
    std::optional<int> v;
    int sc = sel.OnSignal(s);
    sel.OnRecv(c, v);
    std::thread closer([&] { s.Close(); });
    EXPECT_EQ(sel.WaitFor(10s), sc);
    closer.join();
  }
  {
    Chan<int> closing(2);
    Select sel;
    std::optional<int> v;
    int rc = sel.OnRecv(closing, v);
    std::thread closer([&] { closing.Close(); });
    EXPECT_EQ(sel.Wait(), rc);
    EXPECT_FALSE(v);  // closed and empty
    closer.join();
  }
}

// A select that fires on one case never swallows a value from another: every
// value sent is received exactly once, whether by a select or left queued.
TEST(SelectTest, ConcurrentSelectsNeverLoseValues) {
  constexpr int kValues = 5000;
  for (size_t cap : {0u, 1u, 8u}) {
    Chan<int> a(cap), b(cap);
    Signal done;
    std::atomic<long> sum{0};
    std::atomic<int> count{0};
    std::vector<std::thread> receivers;
    for (int k = 0; k < 3; ++k) {
      receivers.emplace_back([&] {
        for (;;) {
          Select sel;
          std::optional<int> va, vb;
          int ia = sel.OnRecv(a, va);
          int ib = sel.OnRecv(b, vb);
          int id = sel.OnSignal(done);
          int f = sel.WaitFor(1ms);  // timeouts race with senders on purpose
          if (f == id) return;
          if (f == ia || f == ib) {
            std::optional<int>& v = f == ia ? va : vb;
            ASSERT_TRUE(v);
            sum += *v;
            count++;
          }
        }
      });
    }
    std::thread sa([&] {
      for (int i = 1; i <= kValues; ++i) ASSERT_TRUE(a.Send(i));
    });
    std::thread sb([&] {
      for (int i = 1; i <= kValues; ++i) ASSERT_TRUE(b.Send(i));
    });
    sa.join();
    sb.join();
    while (a.size() + b.size() > 0) std::this_thread::yield();
    done.Close();
    for (auto& t : receivers) t.join();
    EXPECT_EQ(count, 2 * kValues) << "capacity " << cap;
    EXPECT_EQ(sum, 2L * kValues * (kValues + 1) / 2) << "capacity " << cap;
  }
}

}  // namespace
}  // namespace common
