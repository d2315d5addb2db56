// The lines of the simulator's hostile modes: garbage, and valid JSON with a
// wrong type in one member at a time for the login answer, job pushes and
// share answers. A miner must ignore every one of them (or, for the login
// answers below, log in without a job) and change no counter for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace poolsim {

// Garbage line `i` (from 0) of a connection, made from `job_push` (a real
// job push line) among other things: random bytes, cut-off JSON, nesting
// hundreds of thousands deep, numbers too big for any type, bad UTF-8,
// objects a miner reads but cannot act on. Never holds a newline.
std::string GarbageLine(uint64_t i, const std::string& job_push);

// Lines sent before the login answer that do not read as a message (an
// "error" or "method" of a wrong type), so none is the login answer and none
// a refused login.
std::vector<std::string> WrongTypedLoginLines();

// A login answer (variant `n`, cycling) whose result does not read as one:
// the miner logs in without a job. `id` is the login's id as JSON text.
std::string WrongTypedLoginAnswer(uint64_t n, const std::string& id, const std::string& job_json);

// Job pushes made from `job_json`, each with one member of the wrong type.
std::vector<std::string> WrongTypedJobPushes(const std::string& job_json);

// Answers to a submit (`id` as JSON text) that read as messages but change no
// counter, or do not read at all.
std::vector<std::string> WrongTypedAnswers(const std::string& id);

}  // namespace poolsim
