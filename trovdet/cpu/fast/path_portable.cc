// The fast kernel in portable C++.
#include "cpu/fast/lanes_portable.h"
#include "cpu/fast/paths.h"
#include "cpu/fast/span.h"

namespace trovdet::fast::portable {
namespace {

using Lanes = PortableLanes;
constexpr int kVectors = 1;
constexpr int kGroups = 1;

}  // namespace

#include "cpu/fast/path_body.h"

}  // namespace trovdet::fast::portable
