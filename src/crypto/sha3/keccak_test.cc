#include "crypto/sha3/keccak.h"

#include <gtest/gtest.h>

#include <string>

#include "common/hexutil/hexutil.h"

namespace sha3 {
namespace {

std::string hex(std::span<const uint8_t> b) { return hexutil::Encode(b); }

// Bytes 0, 1, 2, ... modulo 251, so no block repeats another.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

TEST(Keccak256Test, PublishedVectorsAcrossBlockBoundaries) {
  struct Case {
    std::vector<uint8_t> input;
    std::string want;
  } cases[] = {
      {{}, "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {{'a', 'b', 'c'}, "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      // One byte of room left: the padding byte is 0x81.
      {pattern(135), "cbdfd9dee5faad3818d6b06f95a219fd290b0e1706f6a82e5a595b9ce9faca62"},
      // Exactly one block: padding takes a whole second block.
      {pattern(136), "7ce759f1ab7f9ce437719970c26b0a66ff11fe3e38e17df89cf5d29c7d7f807e"},
      {pattern(137), "ac73d4fae68b8453f764007c1a20ce95994187861f0c3227a3a8e99a73a3b1db"},
      {pattern(200), "bfb0aa97863e797943cf7c33bb7e880bb4543f3d2703c0923c6901c2af57b890"},
      {pattern(272), "8e2476e65823b24d96ebe239f2c1534cdf763e689e2410c3b1cb0c74e6177bfc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(Keccak256(c.input)), c.want) << c.input.size() << " bytes";
    // Written in uneven pieces, the sponge gives the same digest.
    for (size_t piece : {1, 7, 135, 136}) {
      state s = NewLegacyKeccak256();
      for (size_t off = 0; off < c.input.size(); off += piece) {
        size_t n = std::min(piece, c.input.size() - off);
        s.Write(std::span(c.input).subspan(off, n));
      }
      EXPECT_EQ(hex(s.Sum()), c.want) << c.input.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(StateTest, SumLeavesStateAndCloneIsIndependent) {
  state s = NewLegacyKeccak256();
  EXPECT_EQ(s.Size(), 32u);
  EXPECT_EQ(s.BlockSize(), 136u);
  std::vector<uint8_t> ab = {'a', 'b'}, c = {'c'};
  s.Write(ab);
  state fork = s.Clone();
  EXPECT_EQ(hex(s.Sum()), hex(Keccak256(ab)));
  s.Write(c);
  EXPECT_EQ(hex(s.Sum()), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  EXPECT_EQ(hex(fork.Sum()), hex(Keccak256(ab)));
  s.Reset();
  EXPECT_EQ(hex(s.Sum()), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(StateTest, OtherDomainsAndLongSqueeze) {
  std::vector<uint8_t> abc = {'a', 'b', 'c'};
  state sha3_256(136, 0x06, 32);
  sha3_256.Write(abc);
  EXPECT_EQ(hex(sha3_256.Sum()),
            "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");

  // SHAKE128 squeezed past two rate-sized blocks, read in uneven pieces.
  state shake(168, 0x1f, 32);
  shake.Write(abc);
  std::vector<uint8_t> out(400);
  std::span<uint8_t> rest(out);
  for (size_t n : {100, 68, 1, 231}) {
    shake.Read(rest.first(n));
    rest = rest.subspan(n);
  }
  EXPECT_EQ(hex(std::span(out).subspan(336)),
            "4cedd50d30a223e7d54e9a24f0a2526b31002afbd1b4ebea69c8400c3deb4c1c"
            "35d6dbb75651b284076f5fde47b4a0586ee173e30bd4d08f2bc59c6114bdd745");
}

}  // namespace
}  // namespace sha3
