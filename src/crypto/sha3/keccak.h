// The Keccak sponge over Keccak-f[1600], as used by the chain for header
// hashes: Keccak-256 (rate 136 bytes, domain byte 0x01, 32 bytes of output).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sha3 {

// Applies the 24-round Keccak-f[1600] permutation to the 25 lanes in place.
void KeccakF1600(uint64_t a[25]);

// A sponge: absorbs with Write, then squeezes with Read (or Sum, which leaves
// the state untouched). Copying a state clones it.
class state {
 public:
  // A sponge with `rate` bytes per block (at most 168), the padding domain
  // byte and the output length Sum produces.
  state(size_t rate, uint8_t dsbyte, size_t outputLen);

  // Absorbs more input. Must not be called after Read.
  void Write(std::span<const uint8_t> p);
  // Squeezes the next out.size() bytes of output; the first call pads.
  void Read(std::span<uint8_t> out);
  // The output of everything written so far, before any Read; the state is
  // unchanged.
  std::vector<uint8_t> Sum() const;
  // Back to the freshly made state.
  void Reset();
  // An independent copy.
  state Clone() const { return *this; }
  // Output length of Sum in bytes.
  size_t Size() const { return outputLen_; }
  // The rate in bytes.
  size_t BlockSize() const { return rate_; }

 private:
  void AbsorbBlock(const uint8_t* block);
  void PadAndPermute();

  uint64_t a_[25] = {};
  uint8_t buf_[168] = {};
  size_t bufLen_ = 0;  // absorbing: bytes waiting; squeezing: bytes already read
  size_t rate_;
  uint8_t dsbyte_;
  size_t outputLen_;
  bool squeezing_ = false;
};

// The Keccak-256 sponge (not FIPS SHA3-256, whose domain byte is 0x06).
state NewLegacyKeccak256();

// Keccak-256 of `data`.
std::array<uint8_t, 32> Keccak256(std::span<const uint8_t> data);

}  // namespace sha3
