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

const char* PathName(Path path) { return path == Path::Avx512 ? "avx512" : "portable"; }

bool Avx512Usable() {
  static const bool usable = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512ifma");
  }();
  return usable;
}

Path SelectedPath() {
  static const Path path = [] {
    const char* force = std::getenv("TROVDET_FORCE_PORTABLE");
    if (force != nullptr && std::strcmp(force, "1") == 0) return Path::Portable;
    return Avx512Usable() ? Path::Avx512 : Path::Portable;
  }();
  return path;
}

int GroupSize(Path path) {
  return path == Path::Avx512 ? avx512::GroupSize() : portable::GroupSize();
}

int ChainLanes(Path path) {
  return path == Path::Avx512 ? avx512::ChainLanes() : portable::ChainLanes();
}

void FactorSpan(Path path, const uint8_t* hashes, int64_t count, bool ulvar, double* diags,
                int32_t* signs) {
  if (path == Path::Avx512) {
    avx512::FactorSpan(hashes, count, ulvar, diags, signs);
  } else {
    portable::FactorSpan(hashes, count, ulvar, diags, signs);
  }
}

void BuildSpan(Path path, const uint8_t* hashes, int64_t count, bool ulvar, double* matrices) {
  if (path == Path::Avx512) {
    avx512::BuildSpan(hashes, count, ulvar, matrices);
  } else {
    portable::BuildSpan(hashes, count, ulvar, matrices);
  }
}

void LuSpan(Path path, const double* matrices, int64_t count, double* diags, int32_t* signs) {
  if (path == Path::Avx512) {
    avx512::LuSpan(matrices, count, diags, signs);
  } else {
    portable::LuSpan(matrices, count, diags, signs);
  }
}

uint64_t ChainOnly(Path path, bool ulvar, int64_t steps) {
  return path == Path::Avx512 ? avx512::ChainOnly(ulvar, steps) : portable::ChainOnly(ulvar, steps);
}

void* ThreadWorkspace(int64_t bytes) {
  thread_local std::unique_ptr<void, AlignedFree> block;
  thread_local int64_t size = 0;
  if (size < bytes) {
    block.reset(::operator new (static_cast<size_t>(bytes), std::align_val_t{64}));
    size = bytes;
  }
  return block.get();
}

}  // namespace trovdet::fast
