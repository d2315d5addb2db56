// kortan-gpu-devices: lists every device the miner can mine on, by backend,
// with the index -device takes, and which backend the default library uses.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/platform/files.h"
#include "listing.h"

namespace {

constexpr char kUsage[] =
    "usage: kortan-gpu-devices [--json] [--dir DIR]\n"
    "  Lists the devices of every device library beside kortan-gpu (cuda, opencl, cpu),\n"
    "  with the index -device takes, the PCI address, memory and compute capability or\n"
    "  OpenCL version, and the backend the default library mines on.\n"
    "  --json     the same as JSON\n"
    "  --dir DIR  the folder holding the libraries (default: this program's own)\n";

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::string dir;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "kortan-gpu-devices: unknown argument %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (dir.empty()) {
    const auto exe = platform::ExecutablePath();
    dir = exe ? platform::DirName(*exe) : ".";
  }
  const devices::Listing l = devices::List(dir);
  const std::string out = json ? devices::Json(l) : devices::Text(l);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
