// Eight-lane vector operations in plain C++: the portable instruction set the
// fast kernels are written against. Each operation does per lane exactly what
// its AVX-512 counterpart does, the 52-bit multiply-adds included, so both
// builds of a kernel give the same bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace trovdet::fast {

struct PortableLanes {
  static constexpr int kLanes = 8;
  using Factor = PortableLanes;  // the lanes the factorisation runs on
  using Move = PortableLanes;    // the lanes row interchanges move doubles with
  struct alignas(64) I {
    uint64_t v[8];
  };
  struct alignas(64) D {
    double v[8];
  };
  using K = unsigned;  // one bit per lane

  static constexpr uint64_t kLow52 = (uint64_t{1} << 52) - 1;

  static I set1(uint64_t x) {
    I r;
    for (int l = 0; l < 8; l++) r.v[l] = x;
    return r;
  }
  static D set1d(double x) {
    D r;
    for (int l = 0; l < 8; l++) r.v[l] = x;
    return r;
  }
  static I load(const void* p) {
    I r;
    std::memcpy(&r, p, sizeof r);
    return r;
  }
  static void store(void* p, I a) { std::memcpy(p, &a, sizeof a); }

#define TROVDET_LANEWISE(name, expr) \
  static I name(I a, I b) {          \
    I r;                             \
    for (int l = 0; l < 8; l++) {    \
      const uint64_t x = a.v[l];     \
      const uint64_t y = b.v[l];     \
      r.v[l] = (expr);               \
    }                                \
    return r;                        \
  }
  TROVDET_LANEWISE(add, x + y)
  TROVDET_LANEWISE(sub, x - y)
  TROVDET_LANEWISE(and_, x& y)
  TROVDET_LANEWISE(xor_, x ^ y)
  TROVDET_LANEWISE(maxU, x > y ? x : y)
#undef TROVDET_LANEWISE

  template <int n>
  static I sll(I a) {
    for (auto& x : a.v) x <<= n;
    return a;
  }
  template <int n>
  static I srl(I a) {
    for (auto& x : a.v) x >>= n;
    return a;
  }
  template <int n>
  static I srai(I a) {
    for (auto& x : a.v) x = static_cast<uint64_t>(static_cast<int64_t>(x) >> n);
    return a;
  }
  // acc + low 52 bits of the product of the low 52 bits of b and c.
  static I lo52(I acc, I b, I c) {
    for (int l = 0; l < 8; l++) {
      const unsigned __int128 p =
          static_cast<unsigned __int128>(b.v[l] & kLow52) * (c.v[l] & kLow52);
      acc.v[l] += static_cast<uint64_t>(p) & kLow52;
    }
    return acc;
  }
  // acc + bits 52..103 of the same product.
  static I hi52(I acc, I b, I c) {
    for (int l = 0; l < 8; l++) {
      const unsigned __int128 p =
          static_cast<unsigned __int128>(b.v[l] & kLow52) * (c.v[l] & kLow52);
      acc.v[l] += static_cast<uint64_t>(p >> 52);
    }
    return acc;
  }
  static I andXor(I a, I m, I x) {  // (a & m) ^ x
    for (int l = 0; l < 8; l++) a.v[l] = (a.v[l] & m.v[l]) ^ x.v[l];
    return a;
  }
  static I xorAnd(I a, I x, I m) {  // (a ^ x) & m
    for (int l = 0; l < 8; l++) a.v[l] = (a.v[l] ^ x.v[l]) & m.v[l];
    return a;
  }
  static I xor3(I a, I b, I c) {
    for (int l = 0; l < 8; l++) a.v[l] ^= b.v[l] ^ c.v[l];
    return a;
  }
  // The lanes where test(l) holds.
  template <class F>
  static K MaskOf(F test) {
    K k = 0;
    for (int l = 0; l < 8; l++) k |= static_cast<K>(test(l)) << l;
    return k;
  }
  static K testBits(I a, I m) {
    return MaskOf([&](int l) { return (a.v[l] & m.v[l]) != 0; });
  }
  static K signs(I a) {
    return MaskOf([&](int l) { return (a.v[l] >> 63) != 0; });
  }
  static K eq(I a, I b) {
    return MaskOf([&](int l) { return a.v[l] == b.v[l]; });
  }
  static K geU(I a, I b) {
    return MaskOf([&](int l) { return a.v[l] >= b.v[l]; });
  }
  static I addIf(I a, K k, I b) {  // a + b in the lanes of k
    for (int l = 0; l < 8; l++)
      if ((k >> l) & 1) a.v[l] += b.v[l];
    return a;
  }
  static I select(K k, I a, I b) {  // b in the lanes of k, else a
    for (int l = 0; l < 8; l++)
      if ((k >> l) & 1) a.v[l] = b.v[l];
    return a;
  }
  static D smallToDouble(I a) {  // lanes 0..7
    D r;
    for (int l = 0; l < 8; l++) r.v[l] = static_cast<double>(a.v[l]);
    return r;
  }

  // Doubles: every operation is one IEEE operation per lane.
  static D loadd(const double* p) {
    D r;
    std::memcpy(&r, p, sizeof r);
    return r;
  }
  static void stored(double* p, D a) { std::memcpy(p, &a, sizeof a); }
  static D abs(D a) {
    for (auto& x : a.v) x = std::fabs(x);
    return a;
  }
  static D mul(D a, D b) {
    for (int l = 0; l < 8; l++) a.v[l] = a.v[l] * b.v[l];
    return a;
  }
  static D subd(D a, D b) {
    for (int l = 0; l < 8; l++) a.v[l] = a.v[l] - b.v[l];
    return a;
  }
  static D div(D a, D b) {
    for (int l = 0; l < 8; l++) a.v[l] = a.v[l] / b.v[l];
    return a;
  }
  // Ordered comparisons: false with a NaN.
  static K gt(D a, D b) {
    return MaskOf([&](int l) { return a.v[l] > b.v[l]; });
  }
  static K ge(D a, D b) {
    return MaskOf([&](int l) { return a.v[l] >= b.v[l]; });
  }
  static K eqd(D a, D b) {
    return MaskOf([&](int l) { return a.v[l] == b.v[l]; });
  }
  static D selectd(K k, D a, D b) {
    for (int l = 0; l < 8; l++)
      if ((k >> l) & 1) a.v[l] = b.v[l];
    return a;
  }
  // In the lanes of k, the double `offsets` bytes past p (else a's lane);
  // and a's lane stored there.
  static D gatherIf(D a, K k, I offsets, const D* p) {
    for (int l = 0; l < 8; l++)
      if ((k >> l) & 1)
        std::memcpy(&a.v[l], reinterpret_cast<const char*>(p) + offsets.v[l], sizeof(double));
    return a;
  }
  static void scatterIf(D* p, K k, I offsets, D a) {
    for (int l = 0; l < 8; l++)
      if ((k >> l) & 1)
        std::memcpy(reinterpret_cast<char*>(p) + offsets.v[l], &a.v[l], sizeof(double));
  }
};

}  // namespace trovdet::fast
