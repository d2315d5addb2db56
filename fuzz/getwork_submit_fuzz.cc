// A getwork submit answer's body on any text: the first JSON value read as
// "accepted", "block" and "error". Whatever follows the value must not change
// the answer.
#include <string>

#include "brask/cmd/kortan-gpu/getwork.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(fuzz::text(data, size));
  kortan::ShareAnswer a = kortan::ReadSubmitAnswer(body);
  if (!a.accepted && !a.block && a.text.empty()) return 0;  // unread, or read as all default
  kortan::ShareAnswer again = kortan::ReadSubmitAnswer(body + "\n{\"accepted\":[} trailing");
  fuzz::check(again.accepted == a.accepted && again.block == a.block && again.text == a.text,
              "text after the answer's value changes it");
  return 0;
}
