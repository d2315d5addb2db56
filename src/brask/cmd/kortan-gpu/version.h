// The program's identity: its version and the agent string the stratum
// client sends at login. Depends on nothing.
#pragma once

#include <string>

namespace kortan {

// The program's version.
inline constexpr char version[] = "0.1.3";
// The agent string the stratum client sends at login.
inline const std::string agent = std::string("kortan-gpu/") + version;

}  // namespace kortan
