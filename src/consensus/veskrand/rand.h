// The random source's public face on the host: the Source interfaces, the
// constructors that seed a new generator in either era, and RandObj with the
// bounded draw the proof of work uses. The hot path in the matrix generator
// uses rngSource directly; this is the same generator behind an interface.
#pragma once

#include <cstdint>
#include <memory>

namespace veskrand {

// A generator with a 63-bit draw that can be reseeded.
class Source {
 public:
  virtual ~Source() = default;
  // The next value in 0 to 2^63 - 1.
  virtual int64_t Int63() = 0;
  // Reseeds with the first-era seeding.
  virtual void Seed(int64_t seed) = 0;
};

// A Source that also gives all 64 bits of a draw.
class Source64 : public Source {
 public:
  // The next value, all 64 bits.
  virtual uint64_t Uint64() = 0;
};

// A new generator seeded with Seed(seed).
std::unique_ptr<Source> NewSource(int64_t seed);
// A new generator seeded with Seed_UlvarFork(seed).
std::unique_ptr<Source> NewSource_UlvarFork(int64_t seed);

// A random object over a source; not safe for concurrent use.
struct RandObj {
  std::shared_ptr<Source> src;
  Source64* s64 = nullptr;  // src itself when it is a Source64
  int64_t readVal = 0;      // bytes left over for Read (no Read here; stays 0)
  int8_t readPos = 0;

  // A value in 0 to n - 1; n < 1 stops the program with
  // "invalid argument to Int63n".
  int64_t Int63n(int64_t n);
};

// A RandObj over src; s64 is set when src is a Source64.
RandObj NewRandObj(std::shared_ptr<Source> src);

}  // namespace veskrand
