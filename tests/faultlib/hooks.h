// Test helpers for the stand-in device library: scoped environment
// variables (the stand-in reads them at every call) and its extra exports.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace gpu {

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The stand-in library's test exports.
struct FaultHooks {
  FaultHooks() = default;
  explicit FaultHooks(void* dll)
      : factorCalls(bind<std::intptr_t (*)()>(dll, "trovfault_factor_calls")),
        lastUlvar(bind<std::intptr_t (*)()>(dll, "trovfault_last_ulvar")),
        selected(bind<std::intptr_t (*)()>(dll, "trovfault_selected")),
        reset(bind<void (*)()>(dll, "trovfault_reset")) {}

  std::intptr_t (*factorCalls)() = nullptr;  // trov_factor_batch calls since reset
  std::intptr_t (*lastUlvar)() = nullptr;    // era flag of the last batch
  std::intptr_t (*selected)() = nullptr;     // last device selected
  void (*reset)() = nullptr;                 // forgets the calls so far

 private:
  template <typename Fn>
  static Fn bind(void* dll, const char* name) {
    return reinterpret_cast<Fn>(dlsym(dll, name));
  }
};

}  // namespace gpu
