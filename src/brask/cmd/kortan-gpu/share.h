// The share record that travels from the mining loop to the pool client, the
// answer token that paces the stratum writer, and the sizes of the two queues
// they wait in. Depends on nothing of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kortan {

// One confirmed share on its way to the pool.
struct share {
  std::string jobID;    // JobID of the job it was found for
  uint64_t height = 0;  // Height of that job
  std::string nonce;    // the nonce in unsigned decimal digits
  double det = 0;       // the CPU determinant of the nonce
  bool block = false;   // det also meets the job's block target
};

// An answer token; carries nothing.
struct AnswerToken {};

// Capacity of the share queue (submitCh).
inline constexpr size_t submitQueue = 256;
// An ordinary share is admitted only while fewer shares than this wait.
inline constexpr size_t maxQueued = 1;
// Answer tokens that may wait (ackCh); more are lost.
inline constexpr size_t ackTokens = 8;

}  // namespace kortan
