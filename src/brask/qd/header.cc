#include "brask/qd/header.h"

#include <charconv>
#include <vector>

#include "brask/qd/rlp.h"
#include "crypto/sha3/keccak.h"

namespace qd {

common::Hash Header::Hash() const {
  // One buffer per thread: the mining loop hashes every nonce of a batch.
  thread_local std::vector<uint8_t> buf;
  common::Result<std::span<const uint8_t>> enc = EncodeRLPInto(*this, buf);
  if (!enc.ok()) return common::EmptyHash;
  common::Hash h;
  h.data = sha3::Keccak256(*enc);
  return h;
}

common::Hash Header::HashWithNonce(uint64_t nonce) {
  char digits[20];
  char* end = std::to_chars(digits, digits + sizeof digits, nonce).ptr;
  // Headers hold their strings by value, so reusing this header's own
  // buffer never touches a copy's witness.
  if (Witness) {
    Witness->assign(digits, end);
  } else {
    Witness.emplace(digits, end);
  }
  return Hash();
}

}  // namespace qd
