#include "brask/gpu/device.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "brask/gpu/finish.h"
#include "brask/qd/pow.h"
#include "common/sync/signal.h"
#include "faultlib/hooks.h"

namespace gpu {
namespace {

using common::Status;

std::vector<common::Hash> someHashes(int n) {
  std::vector<common::Hash> hashes(n);
  for (int i = 0; i < n; i++)
    for (int b = 0; b < 32; b++) hashes[i].data[b] = static_cast<std::uint8_t>(37 * i + 11 * b + 5);
  return hashes;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = Device::Open(TROVFAULT_LIB, 0);
    ASSERT_TRUE(d.ok()) << d.status().message();
    dev = std::move(*d);
    hooks = FaultHooks(loadNative(TROVFAULT_LIB)->dll);
    hooks.reset();
  }
  std::unique_ptr<Device> dev;
  FaultHooks hooks;
};

TEST(DeviceOpenTest, SelectsTheDeviceAndKeepsItsName) {
  ScopedEnv count("TROVFAULT_COUNT", "2");
  ScopedEnv name("TROVFAULT_NAME", "Fake RTX 9090");
  auto d = Device::Open(TROVFAULT_LIB, 1);
  ASSERT_TRUE(d.ok()) << d.status().message();
  EXPECT_EQ((*d)->Name(), "Fake RTX 9090");
  EXPECT_EQ(FaultHooks(loadNative(TROVFAULT_LIB)->dll).selected(), 1);
}

TEST(DeviceOpenTest, Failures) {
  const std::string lib = TROVFAULT_LIB;
  struct Case {
    std::string path;
    std::int64_t device;
    const char* env;
    const char* value;
    std::string want;
  } cases[] = {
      {lib, 0, "TROVFAULT_COUNT", "0", lib + ": no CUDA device (count 0)"},
      {lib, 2, "TROVFAULT_COUNT", "2", lib + ": CUDA device 2 out of range (count 2)"},
      {lib, -1, "TROVFAULT_COUNT", "2", lib + ": CUDA device -1 out of range (count 2)"},
      {lib, 0, "TROVFAULT_COUNT", "-3",
       lib + ": cuda device count: trovfault: device count failed"},
      {lib, 0, "TROVFAULT_SET_FAIL", "1",
       lib + ": cuda set device 0: trovfault: set device failed"},
      {lib, 0, "TROVFAULT_NAME_FAIL", "1",
       lib + ": cuda device name: trovfault: device name failed"},
      // Errors of finding the library come back unchanged.
      {"/nonexistent/libtrovdet.so", 0, "TROVFAULT_UNUSED", "",
       "GPU library /nonexistent/libtrovdet.so: No such file or directory"},
  };
  for (const Case& c : cases) {
    ScopedEnv env(c.env, c.value);
    auto d = Device::Open(c.path, c.device);
    EXPECT_EQ(d.status().message(), c.want);
  }
}

TEST_F(DeviceTest, DetsMatchTheCpuDeterminantInBothEras) {
  std::vector<common::Hash> hashes = someHashes(7);
  for (std::uint64_t height : {qd::UlvarForkHeight - 1, qd::UlvarForkHeight, std::uint64_t{1}}) {
    auto dets = dev->Dets(hashes, height);
    ASSERT_TRUE(dets.ok()) << dets.status().message();
    EXPECT_EQ(hooks.lastUlvar(), height >= qd::UlvarForkHeight ? 1 : 0) << height;
    ASSERT_EQ(dets->size(), hashes.size());
    for (std::size_t i = 0; i < hashes.size(); i++) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>((*dets)[i]),
                std::bit_cast<std::uint64_t>(qd::Det(hashes[i], height)))
          << "height " << height << " index " << i;
    }
  }
}

// Factor hands out what Dets finishes, into the caller's buffers, and fails
// as Dets does.
TEST_F(DeviceTest, FactorGivesThePivotsDetsFinishes) {
  const int n = 9;
  std::vector<common::Hash> hashes = someHashes(n);
  std::vector<double> pivots(30 * n + 1, 7.0);
  std::vector<std::int32_t> signs(n + 1, 7);
  ASSERT_TRUE(dev->Factor(hashes, qd::UlvarForkHeight, pivots, signs).ok());
  auto dets = dev->Dets(hashes, qd::UlvarForkHeight);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(detFrom(&pivots[30 * i], signs[i])),
              std::bit_cast<std::uint64_t>((*dets)[i]));
  }
  EXPECT_EQ(pivots.back(), 7.0);  // nothing past the batch is written
  EXPECT_EQ(signs.back(), 7);
  ScopedEnv at("TROVFAULT_SIGN_AT", "1");
  EXPECT_EQ(dev->Factor(someHashes(4), 1, pivots, signs).message(),
            "gpu: swap sign 0 at batch index 1");
}

TEST_F(DeviceTest, NoHashesNeverReachTheLibrary) {
  auto dets = dev->Dets({}, 5);
  ASSERT_TRUE(dets.ok());
  EXPECT_TRUE(dets->empty());
  dev->Close();
  EXPECT_TRUE(dev->Dets({}, 5).ok());  // not even the closed device thread
  EXPECT_EQ(hooks.factorCalls(), 0);
}

TEST_F(DeviceTest, BadResultsAndFailuresLeaveTheDeviceUsable) {
  std::vector<common::Hash> hashes = someHashes(8);
  {
    ScopedEnv at("TROVFAULT_SIGN_AT", "5");
    EXPECT_EQ(dev->Dets(hashes, 1).status().message(), "gpu: swap sign 0 at batch index 5");
    ScopedEnv sign("TROVFAULT_SIGN", "-2");
    EXPECT_EQ(dev->Dets(hashes, 1).status().message(), "gpu: swap sign -2 at batch index 5");
  }
  {
    ScopedEnv fail("TROVFAULT_FAIL_FIRST", "4");  // this call is the third
    EXPECT_EQ(dev->Dets(hashes, 1).status().message(),
              "trov_factor_batch: trovfault: factor batch failed");
  }
  {
    ScopedEnv nan("TROVFAULT_NAN_AT", "2");
    auto dets = dev->Dets(hashes, 1);
    ASSERT_TRUE(dets.ok()) << dets.status().message();
    EXPECT_TRUE(std::isnan((*dets)[2]));
    EXPECT_FALSE(std::isnan((*dets)[1]));
    EXPECT_FALSE(std::isnan((*dets)[3]));
  }
  EXPECT_TRUE(dev->Dets(hashes, 1).ok());
}

TEST_F(DeviceTest, FaultInACallBecomesGpuPanic) {
  Status st = dev->onThread([]() -> Status {
    std::vector<int> v(3);
    return Status::Error(std::to_string(v.at(7)));
  });
  EXPECT_EQ(st.message().rfind("gpu panic: ", 0), 0u) << st.message();
  EXPECT_NE(st.message().find("vector"), std::string::npos) << st.message();
  EXPECT_EQ(dev->onThread([]() -> Status { throw 42; }).message(), "gpu panic: unknown exception");
  EXPECT_TRUE(dev->Dets(someHashes(1), 1).ok());  // still serving
}

TEST_F(DeviceTest, CallsRunOnOneThread) {
  std::thread::id first, second;
  EXPECT_TRUE(dev->onThread([&] {
                   first = std::this_thread::get_id();
                   return Status();
                 })
                  .ok());
  std::thread([&] {
    EXPECT_TRUE(dev->onThread([&] {
                     second = std::this_thread::get_id();
                     return Status();
                   })
                    .ok());
  }).join();
  EXPECT_EQ(first, second);
  EXPECT_NE(first, std::this_thread::get_id());
}

TEST_F(DeviceTest, CloseLetsTheTakenCallFinishAndRefusesTheRest) {
  common::Signal started, release;
  Status running, waiting;
  std::thread a([&] {
    running = dev->onThread([&] {
      started.Close();
      release.Wait();
      return Status::Error("finished");
    });
  });
  started.Wait();
  // The device thread is busy, so this caller waits to hand over (or finds
  // the queue closed already); either way it must be refused.
  std::thread b([&] { waiting = dev->onThread([] { return Status(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  dev->Close();
  b.join();
  release.Close();
  a.join();
  EXPECT_EQ(running.message(), "finished");
  EXPECT_EQ(waiting.message(), "gpu device closed");

  EXPECT_EQ(dev->Dets(someHashes(2), 1).status().message(), "gpu device closed");
  dev->Close();  // a second close does nothing
  EXPECT_EQ(dev->onThread([] { return Status(); }).message(), "gpu device closed");
}

TEST_F(DeviceTest, ConcurrentCallersEachGetTheirOwnResults) {
  std::vector<common::Hash> hashes = someHashes(12);
  std::vector<double> want;
  for (const common::Hash& h : hashes) want.push_back(qd::Det(h, 9262262));
  std::vector<std::thread> callers;
  std::vector<int> mismatches(4, -1);
  for (int t = 0; t < 4; t++) {
    callers.emplace_back([&, t] {
      int bad = 0;
      for (int round = 0; round < 5; round++) {
        std::span<const common::Hash> mine(hashes.data() + 3 * t, 3);
        auto dets = dev->Dets(mine, 9262262);
        if (!dets.ok() || dets->size() != 3) {
          bad++;
          continue;
        }
        for (int i = 0; i < 3; i++)
          if (std::bit_cast<std::uint64_t>((*dets)[i]) !=
              std::bit_cast<std::uint64_t>(want[3 * t + i]))
            bad++;
      }
      mismatches[t] = bad;
    });
  }
  for (std::thread& c : callers) c.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace gpu
