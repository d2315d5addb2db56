// Command line of kortan-poolsim: what the simulated pool serves and which
// misbehaviours it shows, so one binary covers every client test scenario.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"

namespace poolsim {

struct Options {
  int port = 0;          // stratum TCP port on 127.0.0.1; 0 picks a free one
  int http_port = 0;     // HTTP getwork port on 127.0.0.1; 0 picks a free one
  double job_every = 0;  // seconds between job changes; 0 never changes the job
  uint64_t height = 0;   // fixed height of every job; 0 starts at kFirstHeight and advances
  std::string share_target = "1";  // first share target of every session (decimal)
  std::string block_target;        // block target (decimal); empty: from the header difficulty
  int64_t vardiff = 0;             // raise a session's share target after this many accepts; 0 off
  int64_t vardiff_mul = 1000;      // factor of each raise
  std::string vardiff_max;         // raises stop at this share target (decimal); empty: no limit
  bool block = false;              // report every accepted share as a block
  std::string refuse_login;        // non-empty: refuse every login with this message
  int64_t drop_first = 0;          // close this many first stratum connections right after accept
  int64_t drop_after = 0;          // close a connection after it sent this many lines; 0 never
  double drop_every = 0;           // close a connection this many seconds after accept; 0 never
  int64_t silent_after = -1;       // stop writing to a connection after this many lines; -1 never
  bool malformed = false;          // send junk lines after the login answer and before pushes
  int64_t long_line = 0;           // send one line of this many bytes after the login answer
  bool endless_line = false;       // after the login answer, a line that never ends
  int64_t garbage = 0;             // lines of garbage after the login answer
  bool wrong_types = false;        // lines of valid JSON with wrong types before the real ones
  bool no_answer = false;          // submits get no answer (keepalives still do)
  std::string close_at;            // close at a step: "login", "submit" or "midline"
  // The faults from drop_after to close_at hit only this many first
  // stratum connections; 0: all of them.
  int64_t bad_conns = 0;
  double flood = 0;         // jobs per second while faults are on, in place of job_every
  std::string http_fault;   // HTTP answers "500", "404", "endless" or "slow"
  double http_delay = 20;   // seconds a "slow" HTTP answer takes
  double fault_from = 0;    // faults start this many seconds after start
  double heal_after = 0;    // faults end this many seconds after start; 0 never
  std::string verify;       // non-empty: re-verify this event log ("-": standard input) and exit
  double exit_after = 0;    // exit after this many seconds; 0 never
  std::string tls_cert;     // PEM certificate (chain) file: serve TLS too
  std::string tls_key;      // PEM private key file of the certificate
  int tls_port = 0;         // stratum over TLS on 127.0.0.1; 0 picks a free one
  int https_port = 0;       // HTTP getwork over TLS on 127.0.0.1; 0 picks a free one
  std::string down;         // "S-E,..." seconds after start when the pool is down
  int64_t exit_shares = 0;  // exit after this many accepted shares; 0 never
};

// The height of the first job when no fixed height is given.
inline constexpr uint64_t kFirstHeight = 9262263;

// The error ParseOptions gives for -h and -help.
extern const common::Status ErrHelp;

// Reads the options from the arguments after the program name: "-name value",
// "-name=value" or with two dashes; boolean options take no value. Stops at
// "--" or a non-option.
common::Result<Options> ParseOptions(const std::vector<std::string>& args);

// The option list for the usage text, one option per line.
std::string Usage();

}  // namespace poolsim
