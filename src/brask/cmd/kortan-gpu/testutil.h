// Test helpers shared by the program's unit tests: capturing a run state's
// output lines.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "brask/cmd/kortan-gpu/runstate.h"

namespace kortan {

// Redirects the output of `rs` into a memory file while alive.
class CapturedOutput {
 public:
  explicit CapturedOutput(RunState& rs) : rs_(rs), fd_(memfd_create("kortan-output", 0)) {
    // Appending keeps lines written at the same moment from overwriting each
    // other, as on a terminal or a pipe.
    fcntl(fd_, F_SETFL, O_APPEND);
    rs_.SetOutputFd(fd_);
  }
  ~CapturedOutput() {
    rs_.SetOutputFd(1);
    close(fd_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Everything written so far.
  std::string text() const {
    std::string out;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = pread(fd_, buf, sizeof buf, at)) > 0; at += n) out.append(buf, n);
    return out;
  }

  // The lines written so far, each without its newline.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The log lines' texts without their timestamps; a line without a valid
  // timestamp is kept whole, so a comparison shows it.
  std::vector<std::string> messages() const {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      out.push_back(std::regex_search(line, stamp) ? line.substr(20) : line);
    }
    return out;
  }

 private:
  RunState& rs_;
  int fd_;
};

}  // namespace kortan
