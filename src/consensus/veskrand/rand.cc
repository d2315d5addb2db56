#include "consensus/veskrand/rand.h"

#include <cstdio>
#include <cstdlib>

#include "consensus/veskrand/rng_source.h"

namespace veskrand {
namespace {

// rngSource behind the Source64 interface.
class rngSourceObj final : public Source64 {
 public:
  int64_t Int63() override { return r_.Int63(); }
  uint64_t Uint64() override { return r_.Uint64(); }
  void Seed(int64_t seed) override { r_.Seed(seed); }
  void Seed_UlvarFork(int64_t seed) { r_.Seed_UlvarFork(seed); }

 private:
  rngSource r_;
};

}  // namespace

std::unique_ptr<Source> NewSource(int64_t seed) {
  auto s = std::make_unique<rngSourceObj>();
  s->Seed(seed);
  return s;
}

std::unique_ptr<Source> NewSource_UlvarFork(int64_t seed) {
  auto s = std::make_unique<rngSourceObj>();
  s->Seed_UlvarFork(seed);
  return s;
}

RandObj NewRandObj(std::shared_ptr<Source> src) {
  RandObj r;
  r.s64 = dynamic_cast<Source64*>(src.get());
  r.src = std::move(src);
  return r;
}

int64_t RandObj::Int63n(int64_t n) {
  if (n < 1) {
    std::fputs("invalid argument to Int63n\n", stderr);
    std::abort();
  }
  return int63n(*src, n);
}

}  // namespace veskrand
