#include "brask/cmd/kortan-gpu/rawjson.h"

#include <gtest/gtest.h>

namespace kortan {
namespace {

using Kind = nlohmann::json::value_t;

TEST(RawJsonTest, MembersKeepTheirExactText) {
  auto m = RawMembers(
      " {\"a\":1,\"b\" :\t-2.5E+3 ,\"c\":\"x\\\"y\", \"d\":true,\"e\":null,"
      "\"f\":[1,{\"g\":2}],\"h\":{ },\"\\u0041\":18446744073709551616}\n");
  ASSERT_TRUE(m.ok()) << m.status().message();
  struct Want {
    const char* key;
    const char* value;
    Kind kind;
  };
  const Want want[] = {
      {"a", "1", Kind::number_unsigned}, {"b", "-2.5E+3", Kind::number_float},
      {"c", "\"x\\\"y\"", Kind::string}, {"d", "true", Kind::boolean},
      {"e", "null", Kind::null},         {"f", "[1,{\"g\":2}]", Kind::array},
      {"h", "{ }", Kind::object},        {"A", "18446744073709551616", Kind::number_float},
  };
  ASSERT_EQ(m->size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ((*m)[i].key, want[i].key);
    EXPECT_EQ((*m)[i].value, want[i].value);
    EXPECT_EQ((*m)[i].kind, want[i].kind) << want[i].key;
  }
}

TEST(RawJsonTest, NullIsEmptyAndOtherValuesFail) {
  auto m = RawMembers(" null ");
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->empty());
  for (const char* text : {"", "[]", "1", "\"a\"", "{\"a\":}", "{} {}", "{\"a\":1e999999}"}) {
    EXPECT_FALSE(RawMembers(text).ok()) << text;
  }
}

TEST(RawJsonTest, MemberReadersCheckTheJsonType) {
  auto m = RawMembers(R"({"t":true,"f":false,"n":null,"s":"true","u":7,"o":{"a":1}})");
  ASSERT_TRUE(m.ok());
  const RawMember &t = (*m)[0], &f = (*m)[1], &n = (*m)[2], &s = (*m)[3], &u = (*m)[4],
                  &o = (*m)[5];
  bool b = false;
  EXPECT_TRUE(MemberBool(t, &b).ok() && b);
  EXPECT_TRUE(MemberBool(f, &b).ok() && !b);
  b = true;
  EXPECT_TRUE(MemberBool(n, &b).ok() && b);  // null leaves the field
  EXPECT_FALSE(MemberBool(s, &b).ok());
  std::string text = "keep";
  EXPECT_TRUE(MemberText(n, &text).ok());
  EXPECT_EQ(text, "keep");
  EXPECT_TRUE(MemberText(s, &text).ok());
  EXPECT_EQ(text, "true");
  EXPECT_FALSE(MemberText(u, &text).ok());
  EXPECT_TRUE(MemberObject(o, &text).ok());
  EXPECT_EQ(text, R"({"a":1})");
  EXPECT_EQ(MemberObject(s, &text).message(), "key \"s\": want an object");
  EXPECT_EQ(QuoteJSON("a\"\xff"), "\"a\\\"\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace kortan
