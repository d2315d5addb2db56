#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "brask/cmd/kortan-gpu/api_pages.h"
#include "brask/cmd/kortan-gpu/api_request.h"
#include "brask/cmd/kortan-gpu/hwmon_reader.h"
#include "brask/cmd/kortan-gpu/monitor_settings.h"
#include "brask/cmd/kortan-gpu/nvml_reader.h"
#include "brask/cmd/kortan-gpu/thermal.h"
#include "faultlib/hooks.h"

namespace kortan {

void PrintTo(const Readings& r, std::ostream* os) {
  auto field = [os](const char* name, const auto& v) {
    *os << name << "=";
    if (v) {
      *os << *v << " ";
    } else {
      *os << "absent ";
    }
  };
  field("temperatureC", r.temperatureC);
  field("powerW", r.powerW);
  field("fanRatio", r.fanRatio);
  field("smClockHz", r.smClockHz);
  field("memoryClockHz", r.memoryClockHz);
  field("throttleReasons", r.throttleReasons);
}

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(MonitorSettingsTest, ReadsEachVariableAndRefusesUnusableValues) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string wantError;  // empty: no error
    std::string wantApi;    // "host port"
    int wantLimit, wantResume;
    int64_t wantStall;
  };
  const Case cases[] = {
      {{}, "", "", 0, 0, 0},
      {{{"KORTAN_API", "127.0.0.1:4068"}}, "", "127.0.0.1 4068", 0, 0, 0},
      {{{"KORTAN_API", "[::1]:0"}}, "", "::1 0", 0, 0, 0},
      {{{"KORTAN_API", ""}}, "", "", 0, 0, 0},
      {{{"KORTAN_API", "4068"}}, "KORTAN_API=4068: want host:port", "", 0, 0, 0},
      {{{"KORTAN_API", "::1:80"}}, "KORTAN_API=::1:80: want", "", 0, 0, 0},
      {{{"KORTAN_API", "h:65536"}}, "KORTAN_API=h:65536: want", "", 0, 0, 0},
      {{{"KORTAN_TEMP_LIMIT", "85"}}, "", "", 85, 70, 0},
      {{{"KORTAN_TEMP_LIMIT", "85"}, {"KORTAN_TEMP_RESUME", "80"}}, "", "", 85, 80, 0},
      {{{"KORTAN_TEMP_LIMIT", "85"}, {"KORTAN_TEMP_RESUME", "86"}},
       "KORTAN_TEMP_RESUME=86",
       "",
       0,
       0,
       0},
      {{{"KORTAN_TEMP_RESUME", "70"}},
       "KORTAN_TEMP_RESUME=70: want KORTAN_TEMP_LIMIT",
       "",
       0,
       0,
       0},
      {{{"KORTAN_TEMP_LIMIT", "85C"}}, "KORTAN_TEMP_LIMIT=85C", "", 0, 0, 0},
      {{{"KORTAN_STALL_SEC", "30"}}, "", "", 0, 0, 30},
      {{{"KORTAN_STALL_SEC", "0"}}, "KORTAN_STALL_SEC=0", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    common::Result<MonitorSettings> s = ReadMonitorSettings([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    if (!c.wantError.empty()) {
      ASSERT_FALSE(s.ok());
      EXPECT_THAT(s.status().message(), HasSubstr(c.wantError));
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.status();
    EXPECT_EQ(s->api ? s->api->host + " " + std::to_string(s->api->port) : "", c.wantApi);
    EXPECT_EQ(s->tempLimit.value_or(0), c.wantLimit);
    EXPECT_EQ(s->tempLimit ? s->tempResume : 0, c.wantResume);
    EXPECT_EQ(s->stallSeconds.value_or(0), c.wantStall);
    EXPECT_EQ(s->wantsHealth(), s->api || s->tempLimit);
  }
}

TEST(ThermalGateTest, PausesAtTheLimitAndResumesBelowTheResumePoint) {
  ThermalGate g(85, 70);
  EXPECT_EQ(g.Observe(84.4), std::nullopt);
  EXPECT_EQ(g.Observe(90), "GPU paused at 90C (limit 85C)");
  EXPECT_TRUE(g.paused());
  EXPECT_EQ(g.Observe(95), std::nullopt);
  EXPECT_EQ(g.Observe(70), std::nullopt);  // at the resume point: still paused
  EXPECT_TRUE(g.paused());
  EXPECT_EQ(g.Observe(69), "GPU resumed at 69C (resume below 70C)");
  EXPECT_FALSE(g.paused());
  EXPECT_EQ(g.Observe(84.6), "GPU paused at 85C (limit 85C)");  // whole degrees
}

ApiPages FixedPages() {
  return ApiPages{[] { return "{}"; }, [] { return "m 1\n"; }};
}

TEST(ApiAnswerTest, TokenThenRoute) {
  struct Case {
    std::string method, target, authorization, token;
    int want;
  };
  const Case cases[] = {
      {"GET", "/summary", "", "", 200},
      {"GET", "/metrics", "", "", 200},
      {"GET", "/metrics?x=1", "", "", 200},
      {"GET", "/", "", "", 404},
      {"GET", "/summary/", "", "", 404},
      {"POST", "/summary", "", "", 404},
      {"HEAD", "/metrics", "", "", 404},
      {"GET", "/summary", "", "s3cret", 401},
      {"GET", "/summary", "Bearer s3cre", "s3cret", 401},
      {"GET", "/summary", "Bearer s3cret ", "s3cret", 401},
      {"GET", "/summary", "bearer s3cret", "s3cret", 401},
      {"GET", "/summary", "Bearer ", "s3cret", 401},
      {"GET", "/nothing", "Bearer wrong", "s3cret", 401},
      {"GET", "/summary", "Bearer s3cret", "s3cret", 200},
      {"GET", "/nothing", "Bearer s3cret", "s3cret", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " [" + c.authorization + "] token " + c.token);
    ApiReply r = AnswerApi(ApiRequest{c.method, c.target, c.authorization}, c.token, FixedPages());
    EXPECT_EQ(r.status, c.want);
  }
  EXPECT_EQ(AnswerApi({"GET", "/metrics", ""}, "", FixedPages()).body, "m 1\n");
}

TEST(ApiRequestTest, ReadsOneWholeRequestWithinTheLimits) {
  ApiLimits limits;
  common::Result<ApiRequest> r =
      ReadApiRequest("GET /summary HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\n\r\n", limits);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->target, "/summary");
  EXPECT_EQ(r->authorization, "Bearer t");

  const std::string big =
      "GET / HTTP/1.1\r\nX: " + std::string(limits.headerBytes, 'a') + "\r\n\r\n";
  for (const std::string& bad :
       {std::string("GET /summary HTTP/1.1\r\nHost: x\r\n"), std::string("\x16\x03\x01garbage"),
        std::string("GET /summary HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"), big}) {
    EXPECT_FALSE(ReadApiRequest(bad, limits).ok()) << bad.substr(0, 40);
  }
}

TEST(SameSecretTest, EqualOnlyForTheSameText) {
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_TRUE(SameSecret("", ""));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "abcd"));
  EXPECT_FALSE(SameSecret("abc", ""));
}

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    info.worker = "rig \"7\"\\";
    info.deviceIndex = 1;
    info.deviceName = "CPU: test, 2 threads";
    info.batch = 64;
    rs.SetPool("127.0.0.1:3341", false);
    rs.accepted = 5;
    rs.rejected = 1;
    rs.dropped = 9;
    rs.blocks = 2;
    rs.hashCount = 1000;
    rs.connected = 1;
  }
  RunState rs;
  RunInfo info;
};

TEST_F(PagesTest, SummaryCarriesTheStatusFieldsAndOnlyTheReadingsThereAre) {
  nlohmann::json j = nlohmann::json::parse(SummaryJSON(rs, info, HealthView{}));
  EXPECT_EQ(j["accepted"], 5);
  EXPECT_EQ(j["type"], "status");
  EXPECT_EQ(j["connected"], true);
  EXPECT_EQ(j["shares"]["dropped"], 9);
  EXPECT_EQ(j["device"]["backend"], "cpu");
  EXPECT_EQ(j["device"]["index"], 1);
  EXPECT_EQ(j["pool"],
            nlohmann::json::parse(R"({"address":"127.0.0.1:3341","connected":true,"tls":false})"));
  EXPECT_FALSE(j.contains("gpu"));

  Readings r;
  r.temperatureC = 61;
  r.fanRatio = 0.5;
  j = nlohmann::json::parse(SummaryJSON(rs, info, HealthView{r, true}));
  EXPECT_EQ(j["gpu"], nlohmann::json::parse(R"({"temperature_c":61.0,"fan_ratio":0.5})"));
  EXPECT_EQ(j["paused"], true);
  EXPECT_EQ(j["hashrate"], 0.0);
}

TEST_F(PagesTest, MetricsAreLabelledAndAbsentReadingsLeaveNoSample) {
  Readings r;
  r.powerW = 150.5;
  const std::string text = MetricsText(rs, info, HealthView{r, false});
  const std::string labels = R"({device="1",worker="rig \"7\"\\"})";
  EXPECT_THAT(text, HasSubstr("# TYPE kortan_shares_accepted_total counter\n"
                              "kortan_shares_accepted_total" +
                              labels + " 5\n"));
  EXPECT_THAT(text, HasSubstr("kortan_pool_connected" + labels + " 1\n"));
  EXPECT_THAT(text, HasSubstr("kortan_build_info{device=\"1\",worker=\"rig \\\"7\\\"\\\\\","
                              "version=\"0.1.3\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("kortan_gpu_power_watts" + labels + " 150.5\n"));
  EXPECT_THAT(text, Not(HasSubstr("kortan_gpu_temperature_celsius")));
  EXPECT_THAT(text, Not(HasSubstr("kortan_gpu_fan_ratio")));
}

// A directory tree removed at the end of the test.
struct TempTree {
  TempTree() {
    char tmpl[] = "/tmp/kortan-hwmon-XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~TempTree() { std::filesystem::remove_all(root); }
  void Write(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  }
  std::filesystem::path root;
};

TEST(HwmonReaderTest, ReadsTheDevicesFilesInBaseUnits) {
  TempTree t;
  const std::string dir = "bus/pci/devices/0000:03:00.0/hwmon/hwmon4/";
  t.Write(dir + "temp1_input", "67000\n");
  t.Write(dir + "power1_average", "151250000\n");
  t.Write(dir + "pwm1", "51\n");
  t.Write(dir + "freq1_input", "1800000000\n");
  t.Write(dir + "freq2_input", "junk\n");
  std::unique_ptr<HealthReader> reader = OpenHwmonReader(t.root, "00000000:03:00.0");
  ASSERT_NE(reader, nullptr);
  // The memory clock's file holds no number: absent, not 0.
  Readings want;
  want.temperatureC = 67;
  want.powerW = 151.25;
  want.fanRatio = 0.2;
  want.smClockHz = 1.8e9;
  EXPECT_EQ(reader->Read(), want);
  EXPECT_EQ(OpenHwmonReader(t.root, "0000:04:00.0"), nullptr);
}

TEST(NvmlReaderTest, FindsTheDeviceAndLeavesOutWhatFails) {
  TempTree t;
  t.Write("state",
          "pci 0000:01:00.0\nname GPU X\ntemp 90\npower_mw 201500\nfan 40\n"
          "sm_mhz 1500\nthrottle 4\n");
  gpu::ScopedEnv state("FAKE_NVML_STATE", (t.root / "state").string());
  std::unique_ptr<HealthReader> byPci =
      OpenNvmlReader({"/nonexistent/libnvidia-ml.so.1", FAKENVML_LIB},
                     DeviceIdentity{"0000:01:00.0", "other name"});
  ASSERT_NE(byPci, nullptr);
  // The memory clock is not in the state: its call fails and it is absent.
  Readings want;
  want.temperatureC = 90;
  want.powerW = 201.5;
  want.fanRatio = 0.4;
  want.smClockHz = 1.5e9;
  want.throttleReasons = 4;
  EXPECT_EQ(byPci->Read(), want);

  EXPECT_NE(OpenNvmlReader({FAKENVML_LIB}, DeviceIdentity{std::nullopt, "GPU X"}), nullptr);
  EXPECT_EQ(OpenNvmlReader({FAKENVML_LIB}, DeviceIdentity{std::nullopt, "GPU Y"}), nullptr);
  EXPECT_EQ(OpenNvmlReader({FAKENVML_LIB}, DeviceIdentity{"0000:02:00.0", "GPU X"}), nullptr);
  EXPECT_EQ(OpenNvmlReader({"/nonexistent/libnvidia-ml.so.1"}, DeviceIdentity{}), nullptr);

  t.Write("state", "fail 1\n");
  EXPECT_TRUE(byPci->Read().empty());
}

}  // namespace
}  // namespace kortan
