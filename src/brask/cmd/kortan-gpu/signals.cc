#include "brask/cmd/kortan-gpu/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace kortan {
namespace {

// The handler may run on any thread and may only do async-signal-safe work:
// it writes the signal number into a pipe, and a dedicated thread turns the
// bytes into queue values.
int pipeWrite = -1;

void onSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  // The write end does not block: a full pipe drops the signal, as a full
  // queue would.
  [[maybe_unused]] ssize_t n = ::write(pipeWrite, &b, 1);
  errno = saved;
}

void forward(int readFd, common::Chan<int>* ch) {
  for (;;) {
    unsigned char b;
    const ssize_t n = ::read(readFd, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    ch->TrySend(b);
  }
}

}  // namespace

common::Chan<int>& subscribeSignals() {
  static common::Chan<int> ch(1);
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    pipeWrite = fds[1];
    std::thread(forward, fds[0], &ch).detach();
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // Restart interrupted reads and writes so no other task sees EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  });
  return ch;
}

}  // namespace kortan
