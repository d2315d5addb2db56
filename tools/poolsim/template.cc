#include "template.h"

#include "brask/qd/header_json.h"
#include "brask/qd/parse_big.h"
#include "brask/qd/pow.h"

namespace poolsim {
namespace {

// The payout address of the simulated pool's blocks (a valid shard-1 address).
constexpr char kCreator[] = "1S01dfdbe4d921d507032cb83ee04bb7efc4fd9a51";

// splitmix64: a small deterministic stream, so each job number has its own
// hashes and a run can be replayed.
uint64_t NextWord(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

common::Hash FakeHash(uint64_t& state) {
  common::Hash h;
  for (int w = 0; w < 4; w++) {
    uint64_t word = NextWord(state);
    for (int b = 0; b < 8; b++) h.data[8 * w + b] = static_cast<uint8_t>(word >> (56 - 8 * b));
  }
  return h;
}

}  // namespace

common::Result<Template> MakeTemplate(uint64_t number, uint64_t height,
                                      const std::string& block_target, int64_t unix_time) {
  uint64_t state = number;
  qd::Header h;
  h.PreviousBlockHash = FakeHash(state);
  auto creator = common::HexToAddress(kCreator);
  if (!creator.ok()) return creator.status();
  h.Creator = *creator;
  h.StateHash = FakeHash(state);
  h.TxHash = FakeHash(state);
  h.ReceiptHash = FakeHash(state);
  h.Difficulty = std::make_shared<common::BigInt>(kDifficulty);
  h.Height = height;
  h.CreateTimestamp = std::make_shared<common::BigInt>(static_cast<long>(unix_time));
  common::Result<Template> t =
      TemplateFromJSON(std::to_string(number), qd::HeaderJSON(h), block_target);
  if (t.ok()) t->number = number;
  return t;
}

common::Result<Template> TemplateFromJSON(const std::string& job_id, const std::string& header_json,
                                          const std::string& block_target) {
  Template t;
  t.job_id = job_id;
  t.header_json = header_json;
  // Shares are checked against the header as miners read it from the job.
  common::Result<qd::Header> parsed = qd::ParseHeader(t.header_json);
  if (!parsed.ok()) return parsed.status().WithPrefix("job header");
  t.header = *parsed;
  t.header.Witness.reset();
  t.height = t.header.Height;
  if (block_target.empty()) {
    t.block_target_value = qd::MiningTarget(*t.header.Difficulty);
    t.block_target = t.block_target_value.str();
  } else {
    std::optional<common::BigInt> v = qd::ParseBig(block_target);
    if (!v) return common::Status::Error("bad block target: " + block_target);
    t.block_target = block_target;
    t.block_target_value = *v;
  }
  return t;
}

}  // namespace poolsim
