// The operating system's requests to stop the program, as two events:
// interrupt (Ctrl+C; on Windows also Ctrl+Break) and termination (SIGTERM;
// on Windows closing the console window, logoff and shutdown). Once
// subscribed they no longer end the process; each arrives through a callback
// on an ordinary thread, never inside a signal handler.
#pragma once

#include <functional>
#include <optional>

namespace platform {

// The values are the POSIX signal numbers, on both systems.
enum class StopEvent { kInterrupt = 2, kTerminate = 15 };

// Subscribes once for the life of the process; later calls do nothing.
// `deliver` is called for every event, one at a time.
void SubscribeStopEvents(std::function<void(StopEvent)> deliver);

#ifdef _WIN32
// What a console control event (CTRL_C_EVENT ... CTRL_SHUTDOWN_EVENT) stands
// for; nothing for any other value.
std::optional<StopEvent> StopEventForConsoleControl(unsigned long ctrlType);

// Whether the system ends the process as soon as the handler of
// `ctrlType` returns (console close, logoff, shutdown): the handler then
// waits for the program to end by itself.
bool ConsoleControlEndsProcess(unsigned long ctrlType);

// The work of the console control handler that SubscribeStopEvents
// installs, without its wait: delivers the event `ctrlType` stands for, and
// says whether there was one. Tests call it directly, since wine cannot
// close a console window, log off or shut down.
bool DeliverConsoleControl(unsigned long ctrlType);
#endif

}  // namespace platform
