#include "crypto/sha3/keccak.h"

#include <algorithm>
#include <cstring>

#include "crypto/sha3/lanes.h"

namespace sha3 {

state::state(size_t rate, uint8_t dsbyte, size_t outputLen)
    : rate_(rate), dsbyte_(dsbyte), outputLen_(outputLen) {}

void state::AbsorbBlock(const uint8_t* block) {
  for (size_t i = 0; i < rate_ / 8; ++i) a_[i] ^= LoadLane(block + 8 * i);
  KeccakF1600(a_);
}

void state::Write(std::span<const uint8_t> p) {
  if (bufLen_ > 0) {
    size_t n = std::min(p.size(), rate_ - bufLen_);
    std::memcpy(buf_ + bufLen_, p.data(), n);
    bufLen_ += n;
    p = p.subspan(n);
    if (bufLen_ < rate_) return;
    AbsorbBlock(buf_);
    bufLen_ = 0;
  }
  // Whole blocks are absorbed straight from the input.
  while (p.size() >= rate_) {
    AbsorbBlock(p.data());
    p = p.subspan(rate_);
  }
  if (!p.empty()) std::memcpy(buf_, p.data(), p.size());
  bufLen_ = p.size();
}

void state::PadAndPermute() {
  std::memset(buf_ + bufLen_, 0, rate_ - bufLen_);
  buf_[bufLen_] = dsbyte_;
  buf_[rate_ - 1] ^= 0x80;
  AbsorbBlock(buf_);
  squeezing_ = true;
}

void state::Read(std::span<uint8_t> out) {
  if (!squeezing_) {
    PadAndPermute();
    bufLen_ = rate_;  // forces the first output block to be copied out below
  }
  while (!out.empty()) {
    if (bufLen_ == rate_) {
      for (size_t i = 0; i < rate_ / 8; ++i) StoreLane(buf_ + 8 * i, a_[i]);
      bufLen_ = 0;
    }
    size_t n = std::min(out.size(), rate_ - bufLen_);
    std::memcpy(out.data(), buf_ + bufLen_, n);
    bufLen_ += n;
    out = out.subspan(n);
    if (bufLen_ == rate_) KeccakF1600(a_);
  }
}

std::vector<uint8_t> state::Sum() const {
  state dup = *this;
  std::vector<uint8_t> out(outputLen_);
  dup.Read(out);
  return out;
}

void state::Reset() { *this = state(rate_, dsbyte_, outputLen_); }

state NewLegacyKeccak256() { return state(136, 0x01, 32); }

std::array<uint8_t, 32> Keccak256(std::span<const uint8_t> data) {
  state s = NewLegacyKeccak256();
  s.Write(data);
  std::array<uint8_t, 32> out;
  s.Read(out);
  return out;
}

}  // namespace sha3
