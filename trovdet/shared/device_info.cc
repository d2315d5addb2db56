#include "shared/device_info.h"

#include <cstdio>

#include "shared/last_error.h"

namespace trovdet {

int64_t PutInfo(const trov_device_record& info, uintptr_t out, int64_t size) {
  if (out == 0 || size < 1) return fail("trov_device_info: no record to fill");
  const size_t n =
      static_cast<size_t>(size) < sizeof info ? static_cast<size_t>(size) : sizeof info;
  std::memcpy(reinterpret_cast<void*>(out), &info, n);
  return 0;
}

std::string PciText(unsigned domain, unsigned bus, unsigned device, unsigned function) {
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", domain & 0xffff, bus & 0xff, device & 0x1f,
                function & 0x7);
  return text;
}

}  // namespace trovdet
