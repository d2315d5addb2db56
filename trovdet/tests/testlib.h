// Test helpers for a built trovdet library: loading it the way the program
// does (by path, functions by name), its dynamic symbol table, and the check
// that a batch reproduces the host's matrix, pivots and determinant bit for
// bit.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace trovdet {

// The five functions of a library loaded with dlopen.
struct Lib {
  int64_t (*count)();
  int64_t (*set)(int64_t);
  int64_t (*name)(int64_t, uintptr_t, int64_t);
  int64_t (*last)();
  int64_t (*factor)(uintptr_t, int64_t, int64_t, uintptr_t, uintptr_t);

  // The last error text, "" when the library reports none.
  std::string lastError() const;
};

// Loads the library at `path`; fails the test (fatally) when it cannot.
Lib LoadLib(const std::string& path);

// The names of the global symbols the library at `path` defines in its
// dynamic symbol table.
std::set<std::string> ExportedSymbols(const std::string& path);

#ifndef _WIN32
// The names (without versions) of the symbols the library at `path` takes
// from other shared objects.
std::set<std::string> ImportedSymbols(const std::string& path);
#endif

// Runs `n` random hashes (the self-test hash first) through lib.factor in
// era `ulvar` and expects every pivot bit-identical to the host's luFactor
// of the host-built matrix, and detFrom of the pivots and sign equal to Det
// bit for bit (which pins the sign too: exp of the sum is never NaN here).
void ExpectMatchesHost(const Lib& lib, int n, bool ulvar);

}  // namespace trovdet
