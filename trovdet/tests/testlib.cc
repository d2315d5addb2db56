#include "tests/testlib.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "brask/gpu/finish.h"
#include "brask/qd/matrix.h"
#include "brask/qd/pow.h"
#include "common/hash.h"
#include "common/platform/dynlib.h"

namespace trovdet {
namespace {

template <class F>
void bind(void* dll, const char* name, F& fn) {
  std::string error;
  void* p = platform::FindSymbol(dll, name, &error);
  ASSERT_NE(p, nullptr) << name << ": " << error;
  fn = reinterpret_cast<F>(p);
}

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

}  // namespace

std::string Lib::lastError() const {
  const int64_t p = last();
  return p == 0 ? "" : reinterpret_cast<const char*>(static_cast<uintptr_t>(p));
}

Lib LoadLib(const std::string& path) {
  Lib lib{};
  std::string error;
  void* dll = platform::OpenLibrary(path, &error);
  EXPECT_NE(dll, nullptr) << path << ": " << error;
  if (dll == nullptr) return lib;
  bind(dll, "trov_device_count", lib.count);
  bind(dll, "trov_set_device", lib.set);
  bind(dll, "trov_device_name", lib.name);
  bind(dll, "trov_last_error", lib.last);
  bind(dll, "trov_factor_batch", lib.factor);
  return lib;
}

#ifdef _WIN32
// The names in the DLL's export directory, read from the loaded image.
std::set<std::string> ExportedSymbols(const std::string& path) {
  std::set<std::string> names;
  HMODULE lib = LoadLibraryA(path.c_str());
  EXPECT_NE(lib, nullptr) << path;
  if (lib == nullptr) return names;
  const auto* base = reinterpret_cast<const uint8_t*>(lib);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.Size == 0) return names;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; i++) {
    names.insert(reinterpret_cast<const char*>(base + nameRvas[i]));
  }
  return names;
}
#else
namespace {

// The output lines of `nm -D <flag>` on the library at `path`.
std::vector<std::string> DynamicSymbolLines(const std::string& path, const char* flag) {
  std::vector<std::string> lines;
  const std::string cmd = "nm -D " + std::string(flag) + " '" + path + "'";
  FILE* out = popen(cmd.c_str(), "r");
  EXPECT_NE(out, nullptr) << cmd;
  if (out == nullptr) return lines;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) lines.emplace_back(line);
  EXPECT_EQ(pclose(out), 0) << cmd;
  return lines;
}

}  // namespace

std::set<std::string> ExportedSymbols(const std::string& path) {
  std::set<std::string> names;
  for (const std::string& line : DynamicSymbolLines(path, "--defined-only")) {
    char value[64], type[8], name[400];
    // Global symbols have upper-case types (T for code, B/D for data, ...).
    if (std::sscanf(line.c_str(), "%63s %7s %399s", value, type, name) == 3 &&
        std::isupper(type[0]))
      names.insert(name);
  }
  return names;
}

std::set<std::string> ImportedSymbols(const std::string& path) {
  std::set<std::string> names;
  for (const std::string& line : DynamicSymbolLines(path, "--undefined-only")) {
    char type[8], name[400];
    if (std::sscanf(line.c_str(), "%7s %399s", type, name) == 2) {
      const std::string n = name;
      names.insert(n.substr(0, n.find('@')));  // without the version
    }
  }
  return names;
}
#endif

void ExpectMatchesHost(const Lib& lib, int n, bool ulvar) {
  std::vector<uint8_t> hashes(qd::HashLen * n);
  std::mt19937_64 rng(ulvar ? 2979594 : 2979593);
  for (size_t i = 0; i < hashes.size(); i += 8) {
    const uint64_t w = rng();
    std::memcpy(&hashes[i], &w, 8);
  }
  const common::Hash selfTest =
      common::HexToHash("0x8abde557785f05072a47ad7aa6466af0ec4e6cd79964d9f8609d2f9c5eae0d02")
          .value();
  std::memcpy(hashes.data(), selfTest.data.data(), qd::HashLen);

  std::vector<double> diags(qd::MatrixDim * n);
  std::vector<int32_t> signs(n);
  ASSERT_EQ(lib.factor(reinterpret_cast<uintptr_t>(hashes.data()), n, ulvar,
                       reinterpret_cast<uintptr_t>(diags.data()),
                       reinterpret_cast<uintptr_t>(signs.data())),
            0)
      << lib.lastError();

  const uint64_t height = ulvar ? qd::UlvarForkHeight : qd::UlvarForkHeight - 1;
  int mismatches = 0;
  for (int i = 0; i < n && mismatches < 5; i++) {
    // Det leaves the host's factors in the workspace: its diagonal is the
    // host's pivots. The sign shows in the determinant's sign bit.
    common::Hash h;
    std::memcpy(h.data.data(), &hashes[qd::HashLen * i], qd::HashLen);
    qd::Matrix m;
    const double det = qd::Det(h, height, &m);
    const double* got = &diags[qd::MatrixDim * i];
    bool same = bits(gpu::detFrom(got, signs[i])) == bits(det) && (signs[i] == 1 || signs[i] == -1);
    for (int j = 0; j < qd::MatrixDim; j++)
      same = same && bits(got[j]) == bits(m[j * qd::MatrixDim + j]);
    if (!same) {
      mismatches++;
      ADD_FAILURE() << "hash " << i << " (" << h.Hex() << ") era " << ulvar
                    << " differs from the host";
    }
  }
  if (ulvar) {  // the self-test block's determinant is positive and meets its target
    EXPECT_TRUE(qd::DetMeets(gpu::detFrom(diags.data(), signs[0]), qd::MiningTarget(2854297)));
  }
}

}  // namespace trovdet
