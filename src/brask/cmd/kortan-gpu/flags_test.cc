#include "brask/cmd/kortan-gpu/flags.h"

#include <gtest/gtest.h>

#include "brask/cmd/kortan-gpu/check_bound.h"

namespace kortan {
namespace {

FlagResult Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/kortan-gpu");
  return ParseFlags(args);
}

TEST(FlagsTest, Defaults) {
  FlagResult r = Parse({});
  ASSERT_EQ(r.exitCode, ExitCode::kOk);
  EXPECT_EQ(r.options.pool, "127.0.0.1:3341");
  EXPECT_EQ(r.options.http, "");
  EXPECT_EQ(r.options.user, "");
  EXPECT_EQ(r.options.worker, "");
  EXPECT_EQ(r.options.lib, "");
  EXPECT_EQ(r.options.batch, 8192);
  EXPECT_EQ(r.options.device, 0);
  EXPECT_EQ(r.options.check, 0);
  EXPECT_EQ(r.options.bench, 0);
  EXPECT_EQ(r.options.threads, 0);
  EXPECT_EQ(r.stderrText, "");
}

TEST(FlagsTest, ValueForms) {
  FlagResult r =
      Parse({"-user", "1S01abc.rig7", "--worker=w2", "-pool=", "--batch", "0x10", "-device=010",
             "-check", "-5", "-bench=+3", "-threads", "0", "-http", "-lib", "-lib=a=b"});
  ASSERT_EQ(r.exitCode, ExitCode::kOk) << r.stderrText;
  EXPECT_EQ(r.options.user, "1S01abc.rig7");
  EXPECT_EQ(r.options.worker, "w2");
  EXPECT_EQ(r.options.pool, "");
  EXPECT_EQ(r.options.batch, 16);
  EXPECT_EQ(r.options.device, 8);
  EXPECT_EQ(r.options.check, -5);
  EXPECT_EQ(r.options.bench, 3);
  EXPECT_EQ(r.options.threads, 0);
  EXPECT_EQ(r.options.http, "-lib");  // a value is taken even when it looks like an option
  EXPECT_EQ(r.options.lib, "a=b");
}

TEST(FlagsTest, Int64Limits) {
  FlagResult r = Parse({"-batch", "9223372036854775807", "-device", "-9223372036854775808",
                        "-threads", "0x7fffffffffffffff", "-bench", "-01000000000000000000000"});
  ASSERT_EQ(r.exitCode, ExitCode::kOk) << r.stderrText;
  EXPECT_EQ(r.options.batch, INT64_MAX);
  EXPECT_EQ(r.options.device, INT64_MIN);
  EXPECT_EQ(r.options.threads, INT64_MAX);
  EXPECT_EQ(r.options.bench, INT64_MIN);
}

TEST(FlagsTest, StopsAtFirstNonOptionOrDoubleDash) {
  FlagResult r = Parse({"-check", "3", "run", "-bench", "5"});
  ASSERT_EQ(r.exitCode, ExitCode::kOk);
  EXPECT_EQ(r.options.check, 3);
  EXPECT_EQ(r.options.bench, 0);
  EXPECT_EQ(r.rest, (std::vector<std::string>{"run", "-bench", "5"}));

  r = Parse({"--", "-bench", "5"});
  ASSERT_EQ(r.exitCode, ExitCode::kOk);
  EXPECT_EQ(r.options.bench, 0);
  EXPECT_EQ(r.rest, (std::vector<std::string>{"-bench", "5"}));

  r = Parse({"-", "-bench", "5"});  // a lone dash is not an option
  ASSERT_EQ(r.exitCode, ExitCode::kOk);
  EXPECT_EQ(r.rest.size(), 3u);
}

TEST(FlagsTest, Complaints) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope\n"},
      {{"--nope=1"}, "flag provided but not defined: -nope\n"},
      {{"-batch"}, "flag needs an argument: -batch\n"},
      {{"-user"}, "flag needs an argument: -user\n"},
      {{"-batch", "12x"}, "invalid value \"12x\" for flag -batch: parse error\n"},
      {{"-batch="}, "invalid value \"\" for flag -batch: parse error\n"},
      {{"-device", "08"}, "invalid value \"08\" for flag -device: parse error\n"},
      {{"-check", "0x"}, "invalid value \"0x\" for flag -check: parse error\n"},
      {{"-bench", "1.5"}, "invalid value \"1.5\" for flag -bench: parse error\n"},
      {{"-threads", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -threads: value out of range\n"},
      {{"---batch", "1"}, "bad flag syntax: ---batch\n"},
      {{"-=1"}, "bad flag syntax: -=1\n"},
      {{"-h"}, ""},
      {{"--help"}, ""},
      {{"-check", "1", "-help"}, ""},
  };
  const std::string usage = UsageText("/opt/kortan-gpu");
  for (const Case& c : cases) {
    FlagResult r = Parse(c.args);
    EXPECT_EQ(r.exitCode, ExitCode::kUsage) << c.complaint;
    EXPECT_EQ(r.stderrText, c.complaint + usage);
  }
}

// Values the program could not act on are refused before anything runs: a
// cross-check larger than memory, a pool or getwork address it cannot use.
TEST(FlagsTest, ValuesTheProgramCannotActOn) {
  const std::string usage = UsageText("/opt/kortan-gpu");
  const std::int64_t most = MaxCheckNonces();
  ASSERT_GT(most, 1000000);
  EXPECT_EQ(Parse({"-check", std::to_string(most)}).exitCode, ExitCode::kOk);
  for (const std::string& n : {std::string("9223372036854775807"), std::to_string(most + 1)}) {
    FlagResult r = Parse({"-check", n});
    EXPECT_EQ(r.exitCode, ExitCode::kUsage);
    EXPECT_EQ(r.stderrText, "invalid value \"" + n +
                                "\" for flag -check: more nonces than this machine's memory holds "
                                "(at most " +
                                std::to_string(most) + ")\n" + usage);
  }

  // The address option in use is checked by one rule (see the address
  // tests for its cases); a refused one names the option.
  for (const char* ok : {"stratum+tcp://pool.example:3341", "Stratum+SSL://10.0.0.2:1",
                         "pool.example:3341,stratum+tls://[::1]:3342"}) {
    FlagResult r = Parse({"-pool", ok});
    ASSERT_EQ(r.exitCode, ExitCode::kOk) << r.stderrText;
    EXPECT_EQ(r.options.pool, ok);
  }
  struct Refused {
    std::vector<std::string> args;
    std::string complaint;
  };
  for (const Refused& c : std::vector<Refused>{
           {{"-pool", "http://pool.example:3341"},
            "invalid value \"http://pool.example:3341\" for flag -pool: unsupported scheme "
            "\"http\" "
            "(use host:port, stratum+tcp://host:port or stratum+ssl://host:port)"},
           {{"-pool", "127.0.0.1:99999"},
            "invalid value \"127.0.0.1:99999\" for flag -pool: invalid port \"99999\" (use "
            "1-65535)"},
           {{"-http", "http://127.0.0.1:99999"},
            "invalid value \"http://127.0.0.1:99999\" for flag -http: invalid port \"99999\" (use "
            "1-65535)"},
           {{"-http", "ftp://h/"},
            "invalid value \"ftp://h/\" for flag -http: unsupported protocol scheme \"ftp\""},
           {{"-http", "h:8341"},
            "invalid value \"h:8341\" for flag -http: not an http:// or https:// address"},
       }) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-user", "1S01abc"});
    FlagResult r = Parse(args);
    EXPECT_EQ(r.exitCode, ExitCode::kUsage) << c.complaint;
    EXPECT_EQ(r.stderrText, c.complaint + "\n" + usage);
  }
  // With -http the pool address is not used, so not judged.
  EXPECT_EQ(Parse({"-http", "HTTP://127.0.0.1:8341", "-pool", "http://x:1"}).exitCode,
            ExitCode::kOk);
}

TEST(FlagsTest, Usage) {
  EXPECT_EQ(UsageText("/opt/kortan-gpu"),
            "Usage of /opt/kortan-gpu:\n"
            "  -batch int\n"
            "    \theader hashes per GPU launch (max 262144) (default 8192)\n"
            "  -bench int\n"
            "    \trun an offline benchmark for N seconds and exit\n"
            "  -check int\n"
            "    \tcompare N nonces per RNG era with the CPU determinant and exit\n"
            "  -device int\n"
            "    \tCUDA device index\n"
            "  -http string\n"
            "    \tuse HTTP getWork instead, e.g. http://127.0.0.1:8341\n"
            "  -lib string\n"
            "    \tpath to trovdet.dll or libtrovdet.so (default: TROV_GPU_LIB, then next to this "
            "exe)\n"
            "  -pool string\n"
            "    \tpool stratum host:port (Shard1) (default \"127.0.0.1:3341\")\n"
            "  -threads int\n"
            "    \taccepted and ignored (one GPU uses one launcher)\n"
            "  -user string\n"
            "    \tyour Ambrel address on the pool's shard (1S01... for shard 1); addr.worker also "
            "works\n"
            "  -worker string\n"
            "    \tworker name\n");
}

}  // namespace
}  // namespace kortan
