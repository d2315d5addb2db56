// The block header the pool hands out for mining, and its hash: Keccak-256 of
// the header's RLP serialisation. A nonce is mined by writing it into Witness
// as decimal text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/address.h"
#include "common/bigint.h"
#include "common/hash.h"

namespace qd {

// The 14 fields in the order that is part of the hash. Null big integers and
// nullopt byte strings are absent; copying a header shares the big integers.
struct Header {
  common::Hash PreviousBlockHash;
  common::Address Creator;
  common::Hash StateHash;
  common::Hash TxHash;
  common::Hash ReceiptHash;
  common::Hash TxDebtHash;
  common::Hash DebtHash;
  std::shared_ptr<const common::BigInt> Difficulty;
  uint64_t Height = 0;
  std::shared_ptr<const common::BigInt> CreateTimestamp;
  std::optional<std::string> Witness;
  std::optional<std::string> SecondWitness;
  uint64_t Consensus = 0;
  std::optional<std::string> ExtraData;

  // Keccak-256 of EncodeRLP. A header with a negative Difficulty or
  // CreateTimestamp has no hash and gives EmptyHash; ParseHeader never
  // produces one.
  common::Hash Hash() const;

  // Sets Witness to the nonce's decimal digits (kept afterwards) and returns
  // Hash(). Not safe while another thread reads this header.
  common::Hash HashWithNonce(uint64_t nonce);
};

}  // namespace qd
