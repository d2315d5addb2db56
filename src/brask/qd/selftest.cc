/*
 * Keeps one block header as JSON with its expected hash, and checks it in a fixed order. The
 * parsed header must hash to the expected text, and VerifyBlock must then accept it. A copy whose
 * witness has its last character altered must be refused. A parse error is passed through as is;
 * each later failure is wrapped by errSelf.
 */
#include "brask/qd/selftest.h"

#include <string>

#include "brask/qd/header_json.h"
#include "brask/qd/pow.h"

namespace qd {
namespace {

constexpr char kHeader[] =
    "{"
    "\"Consensus\": 0, "
    "\"CreateTimestamp\": 1791018543, "
    "\"Creator\": \"1S01dfdbe4d921d507032cb83ee04bb7efc4fd9a51\", "
    "\"DebtHash\": \"0x0000000000000000000000000000000000000000000000000000000000000000\", "
    "\"Difficulty\": 2854297, "
    "\"ExtraData\": \"\", "
    "\"Height\": 9262262, "
    "\"PreviousBlockHash\": "
    "\"0xf308b0acce9624fb93c450951d38d0823b8d0c09f329bd88a8f8be1c0742877e\", "
    "\"ReceiptHash\": \"0x6269f1869abf8adf4180b39fc1720e43d1f23c411ea98655e32fbd4dd2e7e896\", "
    "\"SecondWitness\": \"\", "
    "\"StateHash\": \"0x2cc0275147167857a7a7f74b80060b380865aabaf4306d3e0de9363bf82a655f\", "
    "\"TxDebtHash\": \"0x0000000000000000000000000000000000000000000000000000000000000000\", "
    "\"TxHash\": \"0xb2b7c26fa4aaa5b055f618626fceffdbe494f93eb81d7569e0a89a7ce5a5da6d\", "
    "\"Witness\": \"MjY2ODM1OTgzMjIwODcxMDI1Mg==\""
    "}";
// sizeof counts the terminating NUL, hence the - 1; any edit that changes the text's length fails
// to build.
static_assert(sizeof kHeader - 1 == 732);

constexpr char kHash[] = "0x8abde557785f05072a47ad7aa6466af0ec4e6cd79964d9f8609d2f9c5eae0d02";

common::Status errSelf(const std::string& text) {
  return common::Status::Error("trov self-test failed: " + text);
}

}  // namespace

const std::string_view selfTestHeader{kHeader, sizeof kHeader - 1};
const std::string_view selfTestHash{kHash, sizeof kHash - 1};

common::Status SelfTestOn(std::string_view headerJSON, std::string_view wantHash) {
  common::Result<Header> parsed = ParseHeader(headerJSON);
  if (!parsed.ok()) return parsed.status();
  const Header& h = parsed.value();
  // The hash is checked first, so a wrong serialisation or hashing step shows as a hash mismatch,
  // not as a failed determinant.
  if (h.Hash().Hex() != wantHash) return errSelf("header hash mismatch");
  if (!VerifyBlock(h))
    return errSelf("trov det below target for a real block: wrong veskrand (stub?) build");
  Header tampered = h;
  std::string witness = h.Witness.value_or("");
  // XOR 1 always yields a different character. An empty witness is left empty, though, so the copy
  // equals the header that just verified and is reported as accepted.
  if (!witness.empty()) witness.back() ^= 1;  // ...252 becomes ...253
  tampered.Witness = witness;
  if (VerifyBlock(tampered)) return errSelf("tampered nonce accepted");
  return common::Status();
}

common::Status SelfTest() { return SelfTestOn(selfTestHeader, selfTestHash); }

}  // namespace qd
