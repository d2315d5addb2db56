// ParseHeader on any text; a header that reads must write out (HeaderJSON)
// and read back into the same header: same hash, same JSON text.
#include "brask/qd/header_json.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  common::Result<qd::Header> h = qd::ParseHeader(fuzz::text(data, size));
  if (!h.ok()) {
    fuzz::check(!h.status().message().empty(), "an error without a message");
    return 0;
  }
  fuzz::check(h->Difficulty && h->CreateTimestamp, "a parsed header lacks a big integer");
  std::string json = qd::HeaderJSON(*h);
  common::Result<qd::Header> back = qd::ParseHeader(json);
  fuzz::check(back.ok(), "HeaderJSON's text does not read back");
  fuzz::check(back->Hash() == h->Hash(), "the read-back header hashes differently");
  fuzz::check(qd::HeaderJSON(*back) == json, "the read-back header writes different JSON");
  return 0;
}
