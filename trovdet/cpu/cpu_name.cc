#include "cpu_name.h"

#include <cstring>
#include <fstream>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace trovdet {

std::string BrandText(const char (&raw)[48]) {
  std::string text(raw, strnlen(raw, sizeof raw));
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string CpuBrand() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000004u) return "";
  unsigned words[12];
  for (unsigned leaf = 0; leaf < 3; leaf++)
    __get_cpuid(0x80000002u + leaf, &words[4 * leaf], &words[4 * leaf + 1], &words[4 * leaf + 2],
                &words[4 * leaf + 3]);
  char raw[48];
  std::memcpy(raw, words, sizeof raw);
  return BrandText(raw);
#else
  return "";
#endif
}

std::string CpuModelName() {
  const std::string brand = CpuBrand();
  if (!brand.empty()) return brand;
  std::ifstream in("/proc/cpuinfo");  // absent on Windows: "unknown model"
  std::stringstream text;
  text << in.rdbuf();
  return CpuModel(text.str());
}

std::string CpuModel(const std::string& cpuinfo) {
  for (const char* key : {"model name", "Model", "Hardware"}) {
    std::istringstream in(cpuinfo);
    std::string line;
    while (std::getline(in, line)) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string k = line.substr(0, colon);
      while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
      if (k != key) continue;
      const size_t start = line.find_first_not_of(" \t", colon + 1);
      if (start != std::string::npos) return line.substr(start);
    }
  }
  return "unknown model";
}

std::string CpuDeviceName(const std::string& model, int threads, const std::string& path) {
  return "CPU: " + model + ", " + std::to_string(threads) +
         (threads == 1 ? " thread, " : " threads, ") + path;
}

}  // namespace trovdet
