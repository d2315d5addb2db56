#include "options.h"

#include <gtest/gtest.h>

namespace poolsim {
namespace {

TEST(ParseOptions, ValueFormsAndBooleans) {
  common::Result<Options> o =
      ParseOptions({"-port", "4000", "--http-port=4001", "-block", "-job-every", "0.5",
                    "-refuse-login=go away", "-silent-after", "-1", "-height=7", "rest", "-x"});
  ASSERT_TRUE(o.ok()) << o.status().message();
  EXPECT_EQ(o->port, 4000);
  EXPECT_EQ(o->http_port, 4001);
  EXPECT_TRUE(o->block);
  EXPECT_EQ(o->job_every, 0.5);
  EXPECT_EQ(o->refuse_login, "go away");
  EXPECT_EQ(o->silent_after, -1);
  EXPECT_EQ(o->height, 7u);
  EXPECT_FALSE(o->malformed);
  EXPECT_EQ(o->share_target, "1");
}

TEST(ParseOptions, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-port", "12x"}, "invalid value \"12x\" for flag -port"},
      {{"-height", "-3"}, "invalid value \"-3\" for flag -height"},
      {{"-exit-after", "-1"}, "invalid value \"-1\" for flag -exit-after"},
      {{"-block=maybe"}, "invalid value \"maybe\" for flag -block"},
      {{"-close-at", "logout"}, "invalid value \"logout\" for flag -close-at"},
      {{"-http-fault=503"}, "invalid value \"503\" for flag -http-fault"},
  };
  for (const Case& c : cases) {
    common::Result<Options> o = ParseOptions(c.args);
    ASSERT_FALSE(o.ok()) << c.args[0];
    EXPECT_EQ(o.status().message(), c.message);
  }
  for (const char* help : {"-h", "--help"}) EXPECT_TRUE(ParseOptions({help}).status() == ErrHelp);
}

}  // namespace
}  // namespace poolsim
