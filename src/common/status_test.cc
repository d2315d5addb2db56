#include "common/status.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace common {
namespace {

TEST(StatusTest, ComparesByCodeAndMessage) {
  struct Case {
    Status a, b;
    bool equal;
  } cases[] = {
      {Status(), Status(), true},
      {Status::Error("boom"), Status::Error("boom"), true},  // made apart, equal
      {Status::Error("boom", 7), Status::Error("boom", 7), true},
      {Status::Error("boom"), Status::Error("bang"), false},
      {Status::Error("boom", 7), Status::Error("boom", 8), false},
      {Status::Error("boom", 7), Status::Error("boom"), false},
      {Status(), Status::Error(""), false},  // an error with no text is still an error
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(c.b == c.a, c.equal) << c.b << " vs " << c.a;
  }
}

TEST(StatusTest, PrintsItselfForTestFailures) {
  EXPECT_EQ(::testing::PrintToString(Status()), "OK");
  EXPECT_EQ(::testing::PrintToString(Status::Error("boom")), "boom");
  EXPECT_EQ(::testing::PrintToString(Status::Error("bad account", 1007)),
            "bad account (code 1007)");
  EXPECT_EQ(::testing::PrintToString(Result<int>(Status::Error("boom"))), "boom");
  EXPECT_EQ(::testing::PrintToString(Result<int>(3)), "a value");
}

TEST(StatusTest, WithPrefixKeepsTheCodeAndLeavesOkAlone) {
  EXPECT_EQ(Status::Error("boom", 7).WithPrefix("lib.so"), Status::Error("lib.so: boom", 7));
  EXPECT_TRUE(Status().WithPrefix("lib.so").ok());
}

TEST(ResultTest, HoldsAValueOrAnError) {
  Result<std::string> v = std::string("text");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "text");
  EXPECT_EQ(v->size(), 4u);

  Result<std::string> e = Status::Error("boom", 3);
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.status(), Status::Error("boom", 3));
}

// An ok status carries no value, so a Result made from one would be neither:
// it becomes an internal error that callers see and report like any other.
TEST(ResultTest, MadeFromAnOkStatusIsAnInternalError) {
  Result<int> r = Status();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.status(), Status::Error(kOkStatusAsResult));
}

}  // namespace
}  // namespace common
