#include "crypto/sha3/keccakf_x8.h"

#include <atomic>

#include "crypto/sha3/keccak.h"
#include "crypto/sha3/keccakf_x8_avx512.h"

namespace sha3 {
namespace {

std::atomic<bool> portableForced{false};

void PermutePortable(StatesX8& s) {
  for (int k = 0; k < keccakWays; ++k) {
    uint64_t a[25];
    for (int i = 0; i < 25; ++i) a[i] = s.lanes[i][k];
    KeccakF1600(a);
    for (int i = 0; i < 25; ++i) s.lanes[i][k] = a[i];
  }
}

}  // namespace

const char* KeccakPathName(KeccakPath path) {
  return path == KeccakPath::Avx512 ? "avx512" : "portable";
}

bool KeccakAvx512Usable() {
#if defined(__x86_64__)
  static const bool usable = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return usable;
#else
  return false;
#endif
}

KeccakPath SelectedKeccakPath() {
  static const KeccakPath path = [] {
    if (portableForced.load()) return KeccakPath::Portable;
    return KeccakAvx512Usable() ? KeccakPath::Avx512 : KeccakPath::Portable;
  }();
  return path;
}

void ForcePortablePath() { portableForced.store(true); }

void KeccakF1600x8On(KeccakPath path, StatesX8& s) {
#if defined(__x86_64__)
  if (path == KeccakPath::Avx512) {
    KeccakF1600x8Avx512(s);
    return;
  }
#endif
  PermutePortable(s);
}

void KeccakF1600x8(StatesX8& s) { KeccakF1600x8On(SelectedKeccakPath(), s); }

}  // namespace sha3
