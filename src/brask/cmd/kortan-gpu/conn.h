// The one thing a stop request needs of a pool connection: a way to close it
// from another task. The run state keeps the live one; the stratum client's
// TCP connection provides it. Depends on nothing.
#pragma once

namespace kortan {

class Conn {
 public:
  virtual ~Conn() = default;
  // Closes the connection, ending any read or write blocked on it.
  virtual void Close() = 0;
};

}  // namespace kortan
