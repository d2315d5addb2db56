#include "cpu_name.h"

#include <sstream>

namespace trovdet {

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
