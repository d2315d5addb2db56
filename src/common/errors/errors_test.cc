#include "common/errors/errors.h"

#include <gtest/gtest.h>

namespace errors {
namespace {

TEST(CreateTest, FormatsTemplatesAndKeepsCode) {
  struct Case {
    common::Status got;
    std::string message;
    long code;
  } cases[] = {
      {Create(ErrAddressLenInvalid, size_t{21}, 20),
       "Invalid address length 21, expected length is 20", 1004},
      {Create(ErrAccountInvalid, std::string("1S01zz")), "Invalid account string: 1S01zz", 1007},
      {Create(ErrShardInvalid, -3), "Shard number invalid: -3", 1006},
      {Create(ErrKeyVersionMismatch, uint64_t{18446744073709551615u}),
       "Version not supported: 18446744073709551615", 1003},
      // Too few arguments stay visible rather than printing a bare template.
      {Create(ErrAddressLenInvalid, 7), "Invalid address length 7, expected length is %!v(MISSING)",
       1004},
      // Unknown codes, including those of the fixed-message table, carry no code.
      {Create(1234), "system internal error, cannot find the error code 1234", 0},
      // 1001 is a chain code with a fixed message that nothing here raises.
      {Create(1001), "system internal error, cannot find the error code 1001", 0},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.got.ok());
    EXPECT_EQ(c.got.message(), c.message);
    EXPECT_EQ(c.got.code(), c.code) << c.message;
  }
}

}  // namespace
}  // namespace errors
