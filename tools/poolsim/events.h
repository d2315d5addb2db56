// The simulator's event log: one line per event on standard output, each
// written whole so lines from different threads never mix.
// Lines are "<event> t=<ms>" followed by key=value fields; free text values
// are JSON strings, so a test can split a line on blanks outside quotes.
#pragma once

#include <string>

namespace poolsim {

// Writes the line of event `name`: its time and `fields` (" k=v ..." or
// empty). The times of successive lines never decrease. A reader that stops
// draining standard output stalls the simulator.
void Emit(const std::string& name, const std::string& fields);

// Milliseconds since the process started its clock (the first call).
long long ElapsedMs();

// `text` as a JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string Quote(const std::string& text);

// The 64-bit pattern of `d` as "0x" and 16 hex digits.
std::string Bits(double d);

// `d` printed with %g.
std::string ShortG(double d);

}  // namespace poolsim
