// Re-verification of a finished run: every submit line of an event log is
// judged again with the project's proof of work against the header of its
// job's newjob line, so a test or a soak run can show that each verdict the
// pool gave (accepted shares above all) holds.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace poolsim {

// One event line split into its name and fields; JSON string values are
// decoded, and `header` (always the last field) keeps the rest of the line.
struct EventLine {
  std::string name;
  std::map<std::string, std::string> fields;
};

// Splits `line`; false when it is not an event line.
bool ParseEventLine(const std::string& line, EventLine* out);

// What a replay found.
struct ReplayTally {
  uint64_t jobs = 0;                  // newjob lines
  uint64_t submits = 0;               // submit lines
  uint64_t accepted = 0;              // of them accepted
  uint64_t rejected = 0;              // of them rejected
  uint64_t blocks = 0;                // of them reported as blocks
  uint64_t rechecked = 0;             // submits judged again (all but stale ones)
  std::vector<std::string> problems;  // one text per verdict that does not hold
};

// Reads the event log `log` and judges every submit again: an accepted share
// must meet the share target it was judged at, carry the determinant bits
// the pool logged and be a block exactly when it meets the block target (or
// always, with `block_mode`); a rejected one must fail for the reason given.
// Stale-job rejections cannot be judged again and are only counted.
ReplayTally Replay(std::istream& log, bool block_mode);

}  // namespace poolsim
