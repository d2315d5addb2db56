#include "verify.h"

#include <charconv>

#include "brask/qd/pow.h"

namespace poolsim {
namespace {

// Only the canonical text (what the miner hashes: no sign, no leading zero)
// names a nonce, so every accepted nonce text hashes to what it says.
std::optional<uint64_t> ParseNonce(const std::string& s) {
  if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Verdict VerifyShare(const Template& t, const common::BigInt& share_target,
                    const std::string& job_id, const std::string& nonce, bool block_mode) {
  Verdict v;
  if (job_id != t.job_id) {
    v.error = kStaleJob;
    return v;
  }
  std::optional<uint64_t> n = ParseNonce(nonce);
  if (!n) {
    v.error = kBadNonce;
    return v;
  }
  qd::Header h = t.header;
  v.det = qd::Check(h, *n).det;
  if (!qd::DetMeets(*v.det, share_target)) {
    v.error = kLowDet;
    return v;
  }
  v.accepted = true;
  v.block = block_mode || qd::DetMeets(*v.det, t.block_target_value);
  return v;
}

}  // namespace poolsim
