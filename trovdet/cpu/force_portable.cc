// Linked only into the CPU backend's test build: the portable path from
// the moment the library is loaded, whatever the processor has.
#include "cpu/fast/kernel.h"

namespace {

const bool forced = [] {
  trovdet::fast::ForcePortablePath();
  return true;
}();

}  // namespace
