#include "common/sync/select.h"

namespace common {

int Select::add(internal::Source* src, void* slot) {
  cases_.push_back({src, slot});
  return static_cast<int>(cases_.size()) - 1;
}

int Select::run(std::optional<internal::Clock::time_point> deadline) {
  internal::Waiter w;
  size_t attached = 0;
  // Attaching stops at the first ready case, so earlier cases take precedence.
  for (; attached < cases_.size() && !w.Fired(); ++attached) {
    const Case& c = cases_[attached];
    if (c.src) c.src->Attach(&w, static_cast<int>(attached), c.slot);
  }
  int fired = w.Wait(deadline, kTimeout);
  for (size_t i = 0; i < attached; ++i) {
    if (cases_[i].src) cases_[i].src->Detach(&w);
  }
  return fired;
}

}  // namespace common
