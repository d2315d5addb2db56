// A stand-in device library for tests: correct results by default (the
// proof-of-work core's own matrix generation and factorisation on the CPU),
// and failures on request through environment variables read at every call:
//
//   TROVFAULT_COUNT=n       trov_device_count returns n (default 1)
//   TROVFAULT_SET_FAIL=1    trov_set_device fails
//   TROVFAULT_NAME=text     the device name (default "trovfault")
//   TROVFAULT_NAME_FULL=1   the name fills all 256 bytes, no zero byte
//   TROVFAULT_NAME_FAIL=1   trov_device_name fails
//   TROVFAULT_ERROR=text    the last-error text; "null" returns a null
//                           address, "long" a 600-byte text
//   TROVFAULT_FAIL_FIRST=n  the first n factor calls fail
//   TROVFAULT_SIGN_AT=i     matrix i gets the swap sign TROVFAULT_SIGN
//                           (default 0)
//   TROVFAULT_NAN_AT=i      pivot 0 of matrix i is NaN
//   TROVFAULT_HANG_AFTER=n  factor calls after the first n never return
//
// Extra exports let a test see what the program asked for.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "brask/qd/matrix.h"

namespace {

std::atomic<std::int64_t> factorCalls{0};
std::atomic<std::int64_t> lastUlvar{-1};
std::atomic<std::int64_t> selected{-1};
thread_local std::string errorText;

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::int64_t envInt(const char* name, std::int64_t otherwise) {
  const char* v = env(name);
  return v ? std::strtoll(v, nullptr, 10) : otherwise;
}

// Records the text trov_last_error hands out next and returns failure.
std::intptr_t fail(const char* what) {
  errorText = std::string("trovfault: ") + what + " failed";
  return 1;
}

}  // namespace

extern "C" {

std::intptr_t trov_device_count() {
  std::int64_t n = envInt("TROVFAULT_COUNT", 1);
  if (n < 0) fail("device count");
  return static_cast<std::intptr_t>(n);
}

std::intptr_t trov_set_device(std::intptr_t index) {
  if (env("TROVFAULT_SET_FAIL")) return fail("set device");
  selected = index;
  return 0;
}

std::intptr_t trov_device_name(std::intptr_t, char* buf, std::intptr_t len) {
  if (env("TROVFAULT_NAME_FAIL")) return fail("device name");
  if (env("TROVFAULT_NAME_FULL")) {
    std::memset(buf, 'n', static_cast<std::size_t>(len));
    return 0;
  }
  const char* name = env("TROVFAULT_NAME");
  std::snprintf(buf, static_cast<std::size_t>(len), "%s", name ? name : "trovfault");
  return 0;
}

#ifndef TROVFAULT_PARTIAL
const char* trov_last_error() {
  const char* mode = env("TROVFAULT_ERROR");
  if (mode && std::strcmp(mode, "null") == 0) return nullptr;
  if (mode && std::strcmp(mode, "long") == 0) {
    // 600 bytes, each the letter of its position mod 26, so a cut is visible.
    errorText.clear();
    for (int i = 0; i < 600; i++) errorText += static_cast<char>('a' + i % 26);
  } else if (mode) {
    errorText = mode;
  }
  return errorText.c_str();
}

std::intptr_t trov_factor_batch(const std::uint8_t* hashes, std::intptr_t count,
                                std::intptr_t ulvar, double* diags, std::int32_t* signs) {
  std::int64_t call = factorCalls++;
  lastUlvar = ulvar;
  if (call < envInt("TROVFAULT_FAIL_FIRST", 0)) return fail("factor batch");
  if (const std::int64_t hangAfter = envInt("TROVFAULT_HANG_AFTER", -1);
      hangAfter >= 0 && call >= hangAfter) {
    // A driver call that hangs: it never comes back.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  double m[qd::MatrixSize];
  for (std::intptr_t i = 0; i < count; i++)
    signs[i] = qd::HashPivots(hashes + qd::HashLen * i, ulvar != 0, m, diags + qd::MatrixDim * i);
  std::int64_t signAt = envInt("TROVFAULT_SIGN_AT", -1);
  if (signAt >= 0 && signAt < count)
    signs[signAt] = static_cast<std::int32_t>(envInt("TROVFAULT_SIGN", 0));
  std::int64_t nanAt = envInt("TROVFAULT_NAN_AT", -1);
  if (nanAt >= 0 && nanAt < count) diags[30 * nanAt] = std::nan("");
  return 0;
}
#endif

// The number of trov_factor_batch calls since load or trovfault_reset.
std::intptr_t trovfault_factor_calls() { return factorCalls; }
// The era flag of the last trov_factor_batch call; -1 before any.
std::intptr_t trovfault_last_ulvar() { return lastUlvar; }
// The device index of the last successful trov_set_device; -1 before any.
std::intptr_t trovfault_selected() { return selected; }
// Forgets the calls so far.
void trovfault_reset() {
  factorCalls = 0;
  lastUlvar = -1;
  selected = -1;
}

}  // extern "C"
