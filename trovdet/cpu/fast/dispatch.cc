#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "cpu/fast/kernel.h"
#include "cpu/fast/paths.h"

namespace trovdet::fast {
namespace {

struct AlignedFree {
  void operator()(void* p) const { ::operator delete (p, std::align_val_t{64}); }
};

}  // namespace

const char* pathName(Path path) { return path == Path::Avx512 ? "avx512" : "portable"; }

bool avx512Usable() {
  static const bool usable = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512ifma");
  }();
  return usable;
}

Path selectedPath() {
  static const Path path = [] {
    const char* force = std::getenv("TROVDET_FORCE_PORTABLE");
    if (force != nullptr && std::strcmp(force, "1") == 0) return Path::Portable;
    return avx512Usable() ? Path::Avx512 : Path::Portable;
  }();
  return path;
}

int groupSize(Path path) {
  return path == Path::Avx512 ? avx512::groupSize() : portable::groupSize();
}

int chainLanes(Path path) {
  return path == Path::Avx512 ? avx512::chainLanes() : portable::chainLanes();
}

void factorSpan(Path path, const uint8_t* hashes, int64_t count, bool ulvar, double* diags,
                int32_t* signs) {
  if (path == Path::Avx512) {
    avx512::factorSpan(hashes, count, ulvar, diags, signs);
  } else {
    portable::factorSpan(hashes, count, ulvar, diags, signs);
  }
}

void buildSpan(Path path, const uint8_t* hashes, int64_t count, bool ulvar, double* matrices) {
  if (path == Path::Avx512) {
    avx512::buildSpan(hashes, count, ulvar, matrices);
  } else {
    portable::buildSpan(hashes, count, ulvar, matrices);
  }
}

void luSpan(Path path, const double* matrices, int64_t count, double* diags, int32_t* signs) {
  if (path == Path::Avx512) {
    avx512::luSpan(matrices, count, diags, signs);
  } else {
    portable::luSpan(matrices, count, diags, signs);
  }
}

uint64_t chainOnly(Path path, bool ulvar, int64_t steps) {
  return path == Path::Avx512 ? avx512::chainOnly(ulvar, steps) : portable::chainOnly(ulvar, steps);
}

void* threadWorkspace(int64_t bytes) {
  thread_local std::unique_ptr<void, AlignedFree> block;
  thread_local int64_t size = 0;
  if (size < bytes) {
    block.reset(::operator new (static_cast<size_t>(bytes), std::align_val_t{64}));
    size = bytes;
  }
  return block.get();
}

}  // namespace trovdet::fast
