// TEMPORARY STUB, to be deleted when getwork.h lands: the HTTP getwork
// client's entry point, so the program links before that client exists.
#pragma once

#include <string>

namespace kortan {

// Stub: logs that the HTTP client is missing and returns at once.
void runHTTP(const std::string& base, const std::string& user, const std::string& worker);

}  // namespace kortan
