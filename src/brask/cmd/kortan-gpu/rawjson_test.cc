#include "brask/cmd/kortan-gpu/rawjson.h"

#include <gtest/gtest.h>

namespace kortan {
namespace {

using Kind = nlohmann::json::value_t;

TEST(RawJsonTest, MembersKeepTheirExactText) {
  auto m = rawMembers(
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
  auto m = rawMembers(" null ");
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->empty());
  for (const char* text : {"", "[]", "1", "\"a\"", "{\"a\":}", "{} {}", "{\"a\":1e999999}"}) {
    EXPECT_FALSE(rawMembers(text).ok()) << text;
  }
}

}  // namespace
}  // namespace kortan
