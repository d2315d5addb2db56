// Standard input and output as the program uses them: input read line by
// line up to its end, and output written one whole piece per system call,
// so lines from different threads never interleave. One contract on Linux
// and Windows (where a console or a pipe reads the same).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Reads lines from a file descriptor (0 for standard input).
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line with its "\n", in *line. False at the end of input or on
  // a read error; *line then holds the unfinished rest (no "\n"). A
  // descriptor in non-blocking mode (as a parent may hand it over) is waited
  // on: no input yet is not the end of input.
  bool Next(std::string* line);

 private:
  // Up to n bytes; 0 at the end of input, -1 on an error.
  long read(char* buf, size_t n);

  int fd_;
  std::string pending_;  // read but not yet returned
};

// Opens the null device onto any of descriptors 0, 1 and 2 that the parent
// left closed, before the program makes descriptors of its own: otherwise
// its first pipe or socket takes the number, and the input watcher reads the
// program's own pipe, or log lines go into a socket. A closed standard input
// so reads as the end of input. Nothing to do on Windows, whose handles
// never take the standard numbers.
void KeepStandardDescriptorsOpen();

// Makes a write to a pipe or socket whose reader has gone fail with an error
// (WriteWhole answers false) instead of ending the process, as POSIX systems
// do by default: the program ignores output errors and runs on. Nothing to
// do on Windows.
void IgnoreBrokenPipes();

// Writes all of `p` to the descriptor `fd` (1 for standard output) in one
// system call where the system takes it whole, finishing a short write
// rather than dropping the rest. False when the output is gone.
bool WriteWhole(int fd, const char* p, size_t n);

}  // namespace platform
