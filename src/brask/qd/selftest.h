// The start-up self-test: verifies a real shard-1 block with the whole chain
// of computations (header parsing, RLP, Keccak, the random source, the
// factorisation, the finishing and the target comparison), and checks that
// the same block with a tampered nonce is refused.
#pragma once

#include <string_view>

#include "common/status.h"

namespace qd {

// The stored block header, one line of JSON (732 bytes).
extern const std::string_view selfTestHeader;
// Its expected hash text.
extern const std::string_view selfTestHash;

// Ok when the stored block verifies and its tampered copy does not. A parse
// error is returned unchanged; other failures read
// "trov self-test failed: <what>".
common::Status SelfTest();

// SelfTest's steps on any header text and expected hash text.
common::Status SelfTestOn(std::string_view headerJSON, std::string_view wantHash);

}  // namespace qd
