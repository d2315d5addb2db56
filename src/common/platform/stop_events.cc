#include "common/platform/stop_events.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <mutex>
#include <thread>

#include "common/sync/mutex.h"

namespace platform {
namespace {

common::Mutex deliverMu;  // one event at a time
std::function<void(StopEvent)>* deliverTo GUARDED_BY(deliverMu) = nullptr;

void deliver(StopEvent e) {
  common::MutexLock lock(deliverMu);
  if (deliverTo != nullptr) (*deliverTo)(e);
}

#ifdef _WIN32
// The system runs the handler on a thread of its own, so it may take locks
// and call the callback directly.
BOOL WINAPI OnConsoleControl(DWORD ctrlType) {
  if (!DeliverConsoleControl(ctrlType)) return FALSE;  // not ours: the next handler decides
  if (ConsoleControlEndsProcess(ctrlType)) {
    // Returning would end the process at once; the supervisor loop prints
    // its summary and exits first (the system allows a few seconds).
    for (;;) Sleep(INFINITE);
  }
  return TRUE;
}
#else
// The handler may only do async-signal-safe work: it writes the signal
// number into a pipe, and a dedicated thread turns the bytes into events.
int pipeWrite = -1;

void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  // The write end does not block: a full pipe drops the signal.
  [[maybe_unused]] ssize_t n = ::write(pipeWrite, &b, 1);
  errno = saved;
}

void forward(int readFd) {
  for (;;) {
    unsigned char b;
    const ssize_t n = ::read(readFd, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    deliver(b == SIGINT ? StopEvent::kInterrupt : StopEvent::kTerminate);
  }
}
#endif

}  // namespace

#ifdef _WIN32
std::optional<StopEvent> StopEventForConsoleControl(unsigned long ctrlType) {
  switch (ctrlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return StopEvent::kInterrupt;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return StopEvent::kTerminate;
    default:
      return std::nullopt;
  }
}

bool ConsoleControlEndsProcess(unsigned long ctrlType) {
  return ctrlType == CTRL_CLOSE_EVENT || ctrlType == CTRL_LOGOFF_EVENT ||
         ctrlType == CTRL_SHUTDOWN_EVENT;
}

bool DeliverConsoleControl(unsigned long ctrlType) {
  const std::optional<StopEvent> e = StopEventForConsoleControl(ctrlType);
  if (!e) return false;
  deliver(*e);
  return true;
}
#endif

void SubscribeStopEvents(std::function<void(StopEvent)> callback) {
  static std::once_flag once;
  std::call_once(once, [&] {
    {
      common::MutexLock lock(deliverMu);
      deliverTo = new std::function<void(StopEvent)>(std::move(callback));  // never freed
    }
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    pipeWrite = fds[1];
    std::thread(forward, fds[0]).detach();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // Restart interrupted reads and writes so no other task sees EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
#endif
  });
}

}  // namespace platform
