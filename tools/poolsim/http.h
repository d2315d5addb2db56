// The simulator's HTTP getwork server: GET /work?login=USER hands out the
// current job, POST /submit judges one share. Each login is one session.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/status.h"
#include "faults.h"
#include "options.h"
#include "pool.h"

namespace httplib {
class Server;
}

namespace poolsim {

class HTTPServer {
 public:
  HTTPServer(const Options& o, Pool& pool, const FaultSwitch& faults);
  ~HTTPServer();

  // Binds 127.0.0.1:`port` (0: a free port); returns the port.
  common::Result<int> Listen(int port);
  // Serves requests on a thread of its own.
  void Start();
  // Stops serving and waits for the thread.
  void Shutdown();

 private:
  struct Record {
    Session session;
    std::string served;  // job id and share target last handed out
  };
  Record& RecordOf(const std::string& login);  // mu_ held
  // The fault that hits a request on `path` now ("500", "404", "endless",
  // "slow"), told as an event; empty when none.
  std::string FaultFor(const char* path);
  // Waits out a slow answer; false when the server stops meanwhile.
  bool delay();

  const Options opts_;
  Pool& pool_;
  const FaultSwitch& faults_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};  // ends slow and endless answers
  std::mutex mu_;                      // guards sessions_ and the sessions in it
  std::map<std::string, Record> sessions_;
};

}  // namespace poolsim
