/*
 * Tests ParseHeader, which reads a JSON object into a Header, and HeaderJSON, which writes a
 * Header back out. Keys are matched without regard to case, unknown keys are skipped, nulls are
 * handled per field, numbers are range-checked, and errors from the field parsers come back
 * unchanged. The helpers parseOK and parseError wrap ParseHeader so that a wrong outcome records a
 * gtest failure but the test still gets a usable value. expectSameHeader compares two headers
 * field by field, which the round-trip tests rely on. The miner's self-test block anchors the
 * suite through its known 732-byte text and hash.
 */
#include "brask/qd/header_json.h"

#include <gtest/gtest.h>

#include "common/hexutil/hexutil.h"

namespace qd {
namespace {

// The self-test block exactly as the miner stores it: sorted keys, ", " and
// ": " separators, 732 bytes.
const std::string kSelfTestJSON =
    R"({"Consensus": 0, "CreateTimestamp": 1791018543, )"
    R"("Creator": "1S01dfdbe4d921d507032cb83ee04bb7efc4fd9a51", )"
    R"("DebtHash": "0x0000000000000000000000000000000000000000000000000000000000000000", )"
    R"("Difficulty": 2854297, "ExtraData": "", "Height": 9262262, )"
    R"("PreviousBlockHash": "0xf308b0acce9624fb93c450951d38d0823b8d0c09f329bd88a8f8be1c0742877e", )"
    R"("ReceiptHash": "0x6269f1869abf8adf4180b39fc1720e43d1f23c411ea98655e32fbd4dd2e7e896", )"
    R"("SecondWitness": "", )"
    R"("StateHash": "0x2cc0275147167857a7a7f74b80060b380865aabaf4306d3e0de9363bf82a655f", )"
    R"("TxDebtHash": "0x0000000000000000000000000000000000000000000000000000000000000000", )"
    R"("TxHash": "0xb2b7c26fa4aaa5b055f618626fceffdbe494f93eb81d7569e0a89a7ce5a5da6d", )"
    R"("Witness": "MjY2ODM1OTgzMjIwODcxMDI1Mg=="})";

// The same value header_test.cc expects from the header built field by field, so the parsed and
// hand-built paths must agree on every field that reaches the hash.
const char kSelfTestHash[] = "0x8abde557785f05072a47ad7aa6466af0ec4e6cd79964d9f8609d2f9c5eae0d02";

bool sameBig(const std::shared_ptr<const common::BigInt>& a,
             const std::shared_ptr<const common::BigInt>& b) {
  // Two null pointers count as equal and two present ones compare by value; one null and one
  // present is unequal, so a missing Difficulty does not match a parsed zero.
  return (!a && !b) || (a && b && *a == *b);
}

// Field-by-field equality, big integers by value.
void expectSameHeader(const Header& a, const Header& b) {
  EXPECT_EQ(a.PreviousBlockHash, b.PreviousBlockHash);
  EXPECT_EQ(a.Creator, b.Creator);
  EXPECT_EQ(a.StateHash, b.StateHash);
  EXPECT_EQ(a.TxHash, b.TxHash);
  EXPECT_EQ(a.ReceiptHash, b.ReceiptHash);
  EXPECT_EQ(a.TxDebtHash, b.TxDebtHash);
  EXPECT_EQ(a.DebtHash, b.DebtHash);
  EXPECT_TRUE(sameBig(a.Difficulty, b.Difficulty));
  EXPECT_EQ(a.Height, b.Height);
  EXPECT_TRUE(sameBig(a.CreateTimestamp, b.CreateTimestamp));
  EXPECT_EQ(a.Witness, b.Witness);
  EXPECT_EQ(a.SecondWitness, b.SecondWitness);
  EXPECT_EQ(a.Consensus, b.Consensus);
  EXPECT_EQ(a.ExtraData, b.ExtraData);
}

// On failure the expectation reports the status message and a default Header is returned, so the
// test goes on and its field checks fail instead of dereferencing a bad Result.
Header parseOK(const std::string& json) {
  common::Result<Header> h = ParseHeader(json);
  EXPECT_TRUE(h.ok()) << json << ": " << h.status().message();
  return h.ok() ? *h : Header{};
}

// Used to check the exact wording of errors; if parsing succeeds the expectation fails before the
// message is read.
std::string parseError(const std::string& json) {
  common::Result<Header> h = ParseHeader(json);
  EXPECT_FALSE(h.ok()) << json;
  return h.status().message();
}

TEST(ParseHeaderTest, SelfTestHeader) {
  // Checking the byte count first catches any stray edit to the literal before it shows up only as
  // a hash mismatch.
  ASSERT_EQ(kSelfTestJSON.size(), 732u);
  Header h = parseOK(kSelfTestJSON);
  // The JSON gives Creator with a 1S prefix and Hex() returns that prefixed form, while HeaderJSON
  // below writes the same address as 0x hex.
  EXPECT_EQ(h.Creator.Hex(), "1S01dfdbe4d921d507032cb83ee04bb7efc4fd9a51");
  EXPECT_EQ(*h.Difficulty, 2854297);
  EXPECT_EQ(*h.CreateTimestamp, 1791018543);
  EXPECT_EQ(h.Height, 9262262u);
  // Witness is held decoded: the JSON carries base64 and the field holds the decimal nonce digits.
  EXPECT_EQ(h.Witness, "2668359832208710252");
  EXPECT_EQ(h.SecondWitness, "");
  EXPECT_EQ(h.ExtraData, "");
  EXPECT_EQ(h.Hash().Hex(), kSelfTestHash);
}

TEST(ParseHeaderTest, KeysSelectFieldsIgnoringCase) {
  struct Case {
    std::string json;
    uint64_t height;
  } cases[] = {
      {R"({"height": 5})", 5},
      {R"({"HEIGHT": 6})", 6},
      {R"({"Nonce": 7, "hEiGhT": 8})", 8},
      {R"({"Height": 1, "height": 2})", 2},
      {R"({"height": 2, "Height": 1})", 1},
      {R"({"Height": 3, "Height": null})", 3},
      {R"({"Heights": 3})", 0},
  };
  // Traced: a later key overrides an earlier one whatever its case, a later null leaves the value
  // read before it, and a key that only contains the name selects nothing, leaving Height at 0.
  for (const auto& c : cases) EXPECT_EQ(parseOK(c.json).Height, c.height) << c.json;

  // Unicode case folding maps U+017F to s and U+212A to k.
  Header h = parseOK(
      "{\"\xC5\xBFtateHash\": \"0x01\", \"PreviousBlocK\xE2\x84\xAAHash\": \"0x02\","
      " \"previousblock\xE2\x84\xAAhash\": \"0x03\"}");
  // The long s folds to s, so the first key sets StateHash; a short hex value is right-aligned and
  // lands in the last byte.
  EXPECT_EQ(h.StateHash.data[31], 1);
  // Both keys carry one k too many, so neither selects PreviousBlockHash and it stays zero.
  EXPECT_EQ(h.PreviousBlockHash, common::Hash{});  // "K" plus Kelvin is two letters
  // Replacing the k itself by the Kelvin sign folds to previousblockhash, so this key is accepted.
  h = parseOK("{\"previousbloc\xE2\x84\xAAhash\": \"0x03\"}");
  EXPECT_EQ(h.PreviousBlockHash.data[31], 3);
}

TEST(ParseHeaderTest, UnknownKeysAreSkippedWhateverTheirValue) {
  Header h =
      parseOK(R"({"Nonce": {"Height": 9, "x": [1, {"Consensus": 4}, "s", null, true, 1.5e300]},)"
              R"( "Height": 2, "list": [[[]]], "big": 123456789012345678901234567890})");
  // Keys nested inside an unknown key's value do not reach the header at any depth, and values
  // such as 1.5e300 or a 30-digit number are skipped without range checks.
  EXPECT_EQ(h.Height, 2u);
  EXPECT_EQ(h.Consensus, 0u);
}

TEST(ParseHeaderTest, NullsAndAbsentFields) {
  Header h = parseOK(R"({"PreviousBlockHash": null, "Creator": null, "Difficulty": null,)"
                     R"( "Height": null, "Witness": null, "Consensus": null})");
  // Null hashes and addresses come out empty, while null or absent big integers come out as
  // present zeros; Witness and ExtraData, null or absent, have no value.
  EXPECT_TRUE(h.PreviousBlockHash.IsEmpty());
  EXPECT_TRUE(h.Creator.IsEmpty());
  ASSERT_TRUE(h.Difficulty && h.CreateTimestamp);
  EXPECT_EQ(*h.Difficulty, 0);
  EXPECT_EQ(*h.CreateTimestamp, 0);
  EXPECT_FALSE(h.Witness.has_value());
  EXPECT_FALSE(h.ExtraData.has_value());

  // A later null keeps a value already read, except where null means absent.
  h = parseOK(R"({"TxHash": "0x12", "TxHash": null, "Difficulty": 5, "Difficulty": null,)"
              R"( "ExtraData": "MA==", "ExtraData": null, "Consensus": 4, "Consensus": null})");
  // Traced: TxHash and Consensus keep their first values, while Difficulty goes back to zero and
  // ExtraData to no value, the fields where null stands for absent.
  EXPECT_EQ(h.TxHash.data[31], 0x12);
  EXPECT_EQ(*h.Difficulty, 0);
  EXPECT_FALSE(h.ExtraData.has_value());
  EXPECT_EQ(h.Consensus, 4u);

  // A null document is the zero header.
  Header zero = parseOK(" null ");
  EXPECT_TRUE(zero.PreviousBlockHash.IsEmpty());
  EXPECT_EQ(*zero.Difficulty, 0);
  // Equal hashes show that a null document and an empty object give the same header.
  EXPECT_EQ(zero.Hash(), parseOK("{}").Hash());
}

TEST(ParseHeaderTest, NumberFields) {
  Header h =
      parseOK(R"({"Difficulty": 123456789012345678901234567890, "Height": 18446744073709551615,)"
              R"( "CreateTimestamp": -0, "Consensus": 0})");
  EXPECT_EQ(h.Difficulty->str(), "123456789012345678901234567890");
  // Height takes the full uint64 range and Difficulty any non-negative integer, but only written
  // as plain JSON integers.
  EXPECT_EQ(h.Height, UINT64_MAX);
  // -0 is accepted for a big integer and reads as zero, though Height refuses -0 below.
  EXPECT_EQ(*h.CreateTimestamp, 0);

  const char* rejected[] = {
      R"({"Difficulty": "5"})",
      R"({"Difficulty": 1.5})",
      R"({"Difficulty": 1e3})",
      R"({"Difficulty": 1.0})",
      R"({"Difficulty": true})",
      R"({"Difficulty": [5]})",
      R"({"Height": -1})",
      R"({"Height": -0})",
      R"({"Height": 1.0})",
      R"({"Height": 1e2})",
      R"({"Height": 18446744073709551616})",
      R"({"Height": "5"})",
      R"({"Consensus": false})",
      R"({"Consensus": {}})",
      R"({"TxHash": 5})",
      R"({"Creator": ["1S01dfdbe4d921d507032cb83ee04bb7efc4fd9a51"]})",
      R"({"Witness": 12})",
  };
  for (const char* json : rejected) {
    std::string msg = parseError(json);
    // Each wrong type or out-of-range value must fail with a message naming the field, so the
    // prefix is checked case by case.
    EXPECT_NE(msg.find("header field "), std::string::npos) << json << ": " << msg;
  }
  // Height reports its allowed range and the offending number; Difficulty reports the JSON type it
  // got.
  EXPECT_EQ(parseError(R"({"Height": -1})"),
            "header field Height: expected a whole number 0..2^64-1, got number -1");
  EXPECT_EQ(parseError(R"({"Difficulty": "5"})"),
            "header field Difficulty: expected an integer number, got string");
}

TEST(ParseHeaderTest, NegativeBigIntegersAreRefused) {
  for (const char* json : {R"({"Difficulty": -5})", R"({"CreateTimestamp": -1})",
                           R"({"Difficulty": -123456789012345678901234567890})"}) {
    // Negative values are syntactically integers but get their own refusal, also past 64 bits.
    EXPECT_NE(parseError(json).find("negative value"), std::string::npos) << json;
  }
  EXPECT_EQ(parseError(R"({"Difficulty": -5})"),
            "header field Difficulty: negative value -5 is not allowed");
}

TEST(ParseHeaderTest, FieldParserErrorsComeBackUnchanged) {
  common::Result<Header> h = ParseHeader(R"({"PreviousBlockHash": "0x123"})");
  // Errors from the hex, address and base64 parsers are not wrapped with the field name: status
  // equality, message and code all match the field parser's own.
  EXPECT_TRUE(h.status() == hexutil::ErrInvalidOddLength);
  EXPECT_EQ(h.status().message(), "hex string of odd length");
  EXPECT_TRUE(ParseHeader(R"({"DebtHash": "0x"})").status() == hexutil::ErrOnly0xPrefix);
  h = ParseHeader(R"({"Creator": "1S01"})");
  EXPECT_EQ(h.status().message(), "Invalid account string: 1S01");
  EXPECT_EQ(h.status().code(), 1007);
  EXPECT_EQ(parseError(R"({"Witness": "MA="})"), "illegal base64 data at input byte 3");

  // Odd-length hex fails, but an even short value is left-padded: 0x12 gives a hash whose last
  // byte is 0x12.
  Header ok = parseOK(R"({"PreviousBlockHash": "0x12"})");
  common::Hash want;
  want.data[31] = 0x12;
  EXPECT_EQ(ok.PreviousBlockHash, want);
}

TEST(ParseHeaderTest, Base64ByteStrings) {
  struct Case {
    std::string text;  // JSON string contents
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"MA==", "0"},
      {"MDE=", "01"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {R"(Zm9v\r\nYmFy)", "foobar"},
      {R"(M\nA=\r=\n)", "0"},
      {R"(\r\n)", ""},
      {"MB==", "0"},  // unused trailing bits are ignored
      {"MDF=", "01"},
      {"/+8=", "\xff\xef"},
      {"MA", std::nullopt},
      {"M", std::nullopt},
      {"MDE", std::nullopt},
      {"MA=", std::nullopt},
      {"M===", std::nullopt},
      {"=", std::nullopt},
      {"MA==MA==", std::nullopt},
      {R"(MA==\nx)", std::nullopt},
      {"MA=x", std::nullopt},
      {"Zm 9v", std::nullopt},
      {R"(Zm9v\tYmFy)", std::nullopt},
      {"Zm9v-_==", std::nullopt},
  };
  // Standard alphabet with padding required: CR and LF are skipped anywhere and unused trailing
  // bits ignored, but short or excess padding, data after padding, spaces, tabs and URL-safe
  // characters fail.
  for (const auto& c : cases) {
    // The text goes in as raw JSON string contents, so the \r and \n escapes reach the decoder as
    // real CR and LF bytes.
    std::string json = R"({"SecondWitness": ")" + c.text + R"("})";
    common::Result<Header> h = ParseHeader(json);
    if (c.bytes) {
      ASSERT_TRUE(h.ok()) << c.text << ": " << h.status().message();
      EXPECT_EQ(h->SecondWitness, c.bytes) << c.text;
    } else {
      EXPECT_NE(h.status().message().find("illegal base64 data"), std::string::npos) << c.text;
    }
  }
}

TEST(ParseHeaderTest, DocumentShape) {
  const char* rejected[] = {"",
                            "[]",
                            "5",
                            "\"x\"",
                            "true",
                            "{} x",
                            "{}{}",
                            "{\"Height\": 1",
                            "{\"Height\": 01}",
                            "{'Height': 1}",
                            "[{\"Height\": 1}]"};
  // Anything but a single JSON object fails: other top-level types, trailing content, truncation,
  // leading zeros and single quotes.
  for (const char* json : rejected) parseError(json);
  EXPECT_EQ(parseError("[]"), "header JSON must be an object, got array");
  // A syntax error is reported even when a field error came first.
  EXPECT_NE(parseError(R"({"Height": "x", )").find("header JSON: "), std::string::npos);
  // Whitespace around the object is allowed.
  parseOK(" \n{ } \t");
}

TEST(HeaderJSONTest, WritesFieldsInOrderAndReadsBack) {
  Header h = parseOK(kSelfTestJSON);
  // The quoted all-zero hash, for TxDebtHash and DebtHash, which are zero in the self-test block.
  const std::string z = "\"0x" + std::string(64, '0') + "\"";
  // The output has no spaces and follows the struct's field order rather than sorted keys, and it
  // writes Creator in 0x form.
  EXPECT_EQ(
      HeaderJSON(h),
      R"({"PreviousBlockHash":"0xf308b0acce9624fb93c450951d38d0823b8d0c09f329bd88a8f8be1c0742877e",)"
      R"("Creator":"0x01dfdbe4d921d507032cb83ee04bb7efc4fd9a51",)"
      R"("StateHash":"0x2cc0275147167857a7a7f74b80060b380865aabaf4306d3e0de9363bf82a655f",)"
      R"("TxHash":"0xb2b7c26fa4aaa5b055f618626fceffdbe494f93eb81d7569e0a89a7ce5a5da6d",)"
      R"("ReceiptHash":"0x6269f1869abf8adf4180b39fc1720e43d1f23c411ea98655e32fbd4dd2e7e896",)"
      R"("TxDebtHash":)" +
          z + R"(,"DebtHash":)" + z +
          R"(,"Difficulty":2854297,"Height":9262262,"CreateTimestamp":1791018543,)"
          R"("Witness":"MjY2ODM1OTgzMjIwODcxMDI1Mg==","SecondWitness":"","Consensus":0,)"
          R"("ExtraData":""})");
  // Parsing the written form must give back every field of the parsed header.
  expectSameHeader(parseOK(HeaderJSON(h)), h);

  // Absent values are written as null; absent big integers read back as zero.
  Header sparse;
  sparse.Creator = *common::HexToAddress("4s04" + std::string(37, 'e') + "2");
  sparse.Height = UINT64_MAX;
  sparse.Consensus = 128;
  // A timestamp beyond 64 bits and ExtraData holding a zero byte and a high byte check that the
  // round trip neither truncates nor mangles values.
  sparse.CreateTimestamp = std::make_shared<const common::BigInt>("98765432109876543210987654321");
  sparse.ExtraData = std::string("\0\xff\x10", 3);
  std::string json = HeaderJSON(sparse);
  EXPECT_NE(json.find(R"("Difficulty":null)"), std::string::npos);
  EXPECT_NE(json.find(R"("Witness":null)"), std::string::npos);
  Header back = parseOK(json);
  EXPECT_EQ(*back.Difficulty, 0);
  // The parsed zero is cleared so the header matches sparse, whose Difficulty was never set.
  back.Difficulty = nullptr;
  expectSameHeader(back, sparse);
  // The default header also survives the round trip with its hash unchanged.
  EXPECT_EQ(parseOK(HeaderJSON(Header{})).Hash(), Header{}.Hash());
}

}  // namespace
}  // namespace qd
