#include <atomic>
#include <new>

#include "cpu/fast/kernel.h"
#include "cpu/fast/paths.h"

namespace trovdet::fast {
namespace {

std::atomic<bool> portableForced{false};

}  // namespace

void Workspace::AlignedFree::operator()(void* p) const {
  ::operator delete (p, std::align_val_t{64});
}

void* Workspace::Reserve(int64_t bytes) {
  if (size_ < bytes) {
    block_.reset(::operator new (static_cast<size_t>(bytes), std::align_val_t{64}));
    size_ = bytes;
  }
  return block_.get();
}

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
  if (portableForced.load(std::memory_order_relaxed)) return Path::Portable;
  static const Path path = Avx512Usable() ? Path::Avx512 : Path::Portable;
  return path;
}

void ForcePortablePath() { portableForced.store(true, std::memory_order_relaxed); }

int GroupSize(Path path) {
  return path == Path::Avx512 ? avx512::GroupSize() : portable::GroupSize();
}

int ChainLanes(Path path) {
  return path == Path::Avx512 ? avx512::ChainLanes() : portable::ChainLanes();
}

void FactorSpan(Path path, const uint8_t* hashes, int64_t count, bool ulvar, double* diags,
                int32_t* signs, Workspace& ws) {
  if (path == Path::Avx512) {
    avx512::FactorSpan(hashes, count, ulvar, diags, signs, ws);
  } else {
    portable::FactorSpan(hashes, count, ulvar, diags, signs, ws);
  }
}

void BuildSpan(Path path, const uint8_t* hashes, int64_t count, bool ulvar, double* matrices,
               Workspace& ws) {
  if (path == Path::Avx512) {
    avx512::BuildSpan(hashes, count, ulvar, matrices, ws);
  } else {
    portable::BuildSpan(hashes, count, ulvar, matrices, ws);
  }
}

void LuSpan(Path path, const double* matrices, int64_t count, double* diags, int32_t* signs,
            Workspace& ws) {
  if (path == Path::Avx512) {
    avx512::LuSpan(matrices, count, diags, signs, ws);
  } else {
    portable::LuSpan(matrices, count, diags, signs, ws);
  }
}

uint64_t ChainOnly(Path path, bool ulvar, int64_t steps) {
  return path == Path::Avx512 ? avx512::ChainOnly(ulvar, steps) : portable::ChainOnly(ulvar, steps);
}

}  // namespace trovdet::fast
