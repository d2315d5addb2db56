// Header hashes of one template with many nonces, as the mining loop needs
// them: the part of the serialisation that no nonce of a given digit count
// changes is absorbed once, and eight nonces are hashed at once. Every hash
// equals what HashWithNonce gives on a copy of the template.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "brask/qd/header.h"
#include "common/hash.h"

namespace qd {

class NonceHasher {
 public:
  // Prepares the hashes of `tmpl` for every digit count; the template's own
  // Witness plays no part.
  explicit NonceHasher(const Header& tmpl);

  // out[i] = the hash of the template with nonce first + i as its witness,
  // for i < n; the nonces wrap from 2^64 - 1 to 0. Safe from many threads.
  void HashRange(uint64_t first, size_t n, common::Hash* out) const;

  // Whether nonces of `digits` decimal digits (1 to 20) take the shared-prefix
  // path; the others are hashed by HashWithNonce on a copy of the template.
  bool SharedPrefix(int digits) const { return shapes_[digits].has_value(); }

  // The template's Keccak-256 input for nonces of `digits` decimal digits,
  // split where the digits start, for hashing elsewhere (a device search):
  // the sponge state after every whole block before the one holding the
  // first digit, and the padded message from that block on with zero bytes
  // in place of the digits, which start at tail[digitsAt]. None when the
  // template's serialisation is not what the shared-prefix path assumes.
  struct Midstate {
    uint64_t state[25];
    std::vector<uint8_t> tail;  // whole 136-byte blocks
    size_t digitsAt;
  };
  std::optional<Midstate> midstate(int digits) const;

 private:
  // The padded serialisation with a witness of `digits` digits, zero bytes
  // in place of them, and where they start.
  struct Padded {
    std::vector<uint8_t> bytes;
    size_t at;
  };
  static std::optional<Padded> PaddedFor(const Header& tmpl, int digits);

  // The padded serialisation of the template with a witness of a given
  // number of digits, split where the digits are.
  struct Shape {
    // The sponge state after the blocks before the digits' block, XORed with
    // that block as it is with zero bytes in place of the digits.
    uint64_t pre[25];
    // Where the digits start inside their block: word and byte in the word.
    int word;
    int shift;
    // The blocks after the digits' block, padding included, as lanes.
    std::vector<std::array<uint64_t, 17>> after;
  };

  static std::optional<Shape> ShapeFor(const Header& tmpl, int digits);
  // Hashes `count` (at most eight) nonces of the shape's digit count, given
  // as their digits followed by zeros.
  static void HashGroup(const Shape& shape, const char (*digits)[24], int count, common::Hash* out);

  Header tmpl_;
  std::array<std::optional<Shape>, 21> shapes_;  // by digit count; [0] unused
};

}  // namespace qd
