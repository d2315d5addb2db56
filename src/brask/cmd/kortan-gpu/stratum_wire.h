// The stratum protocol's messages as text: the request line the miner writes,
// the incoming line it reads, and the two answer results it understands. Keys
// of incoming objects match without regard to letter case; a value of the
// wrong JSON type makes the whole object unreadable.
// Depends on the job record and the raw JSON reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brask/cmd/kortan-gpu/job.h"
#include "common/status.h"

namespace kortan {

// A JSON-RPC error object.
struct RPCErr {
  int64_t code = 0;     // read and not used
  std::string message;  // printed
};

// One incoming line. Absent members are empty optionals; "params" and
// "result" keep their exact JSON text (a JSON null included).
struct RPCMessage {
  std::string method;
  std::optional<std::string> params;
  std::optional<std::string> result;
  std::optional<RPCErr> error;  // absent for a missing or null "error"
};

// The login answer's result.
struct LoginResult {
  std::optional<Job> job;  // absent for a missing or null "job"
};

// A pool's answer to a share.
struct ShareAnswer {
  bool accepted = false;
  bool block = false;
  std::string text;  // stratum: the "status" (not used); HTTP: the "error"
};

// One request as a compact JSON object with the keys "id", "jsonrpc",
// "method" and "params" (an array of strings), without the line end.
std::string EncodeRequest(uint64_t id, std::string_view method,
                          const std::vector<std::string>& params);

// Reads an incoming line (its line end may still be on it). A JSON null reads
// as a message without members. "id" may hold any value; "method" must be a
// string and "error" null or an object with an integer "code" and a string
// "message", else the line is an error.
common::Result<RPCMessage> DecodeMessage(std::string_view line);

// Reads a login answer's "result" text: an object (or null) whose "job" is a
// job object or null.
common::Result<LoginResult> DecodeLoginResult(std::string_view text);

// Reads a share answer: an object (or null) with the booleans "accepted" and
// "block" and the string `textKey` ("status" in a stratum answer's "result",
// "error" in a getwork answer).
common::Result<ShareAnswer> DecodeShareAnswer(std::string_view text,
                                              std::string_view textKey = "status");

}  // namespace kortan
