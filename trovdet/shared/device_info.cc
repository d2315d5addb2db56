#include "shared/device_info.h"

#include "shared/last_error.h"

namespace trovdet {

int64_t PutInfo(const trov_device_record& info, uintptr_t out, int64_t size) {
  if (out == 0 || size < 1) return fail("trov_device_info: no record to fill");
  const size_t n =
      static_cast<size_t>(size) < sizeof info ? static_cast<size_t>(size) : sizeof info;
  std::memcpy(reinterpret_cast<void*>(out), &info, n);
  return 0;
}

}  // namespace trovdet
