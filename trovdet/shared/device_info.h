// Filling the optional trov_device_info record, the same way in every
// backend (and in the default library, which forwards it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "trovdet.h"

namespace trovdet {

// Copies `text` into a fixed text field, cut to fit and zero-terminated.
template <size_t N>
void SetField(char (&field)[N], const std::string& text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// Writes the first `size` bytes of `info` to the caller's record at `out`
// (a caller built against a shorter record passes its own size). Records a
// failure and returns -1 when there is no record.
int64_t PutInfo(const trov_device_record& info, uintptr_t out, int64_t size);

// "dddd:bb:dd.f", the PCI address form lspci and nvidia-smi show.
inline std::string PciText(unsigned domain, unsigned bus, unsigned device, unsigned function) {
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", domain & 0xffff, bus & 0xff, device & 0x1f,
                function & 0x7);
  return text;
}

}  // namespace trovdet
