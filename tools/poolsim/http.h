// The simulator's HTTP getwork server: GET /work?login=USER hands out the
// current job, POST /submit judges one share. Each login is one session.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/status.h"
#include "options.h"
#include "pool.h"

namespace httplib {
class Server;
}

namespace poolsim {

class HTTPServer {
 public:
  HTTPServer(const Options& o, Pool& pool);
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
  Record& recordOf(const std::string& login);  // mu_ held

  const Options opts_;
  Pool& pool_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::mutex mu_;  // guards sessions_ and the sessions in it
  std::map<std::string, Record> sessions_;
};

}  // namespace poolsim
