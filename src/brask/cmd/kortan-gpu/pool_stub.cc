// TEMPORARY STUB, to be deleted when getwork.cc lands.
#include "brask/cmd/kortan-gpu/pool_stub.h"

#include "brask/cmd/kortan-gpu/runctl.h"

namespace kortan {

void runHTTP(const std::string& base, const std::string&, const std::string&) {
  logf("HTTP getwork client not built yet (%s)", base.c_str());
}

}  // namespace kortan
