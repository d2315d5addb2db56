// The command-line parser on any argument list (the input split at NUL
// bytes, after the program path): it either goes on with the arguments after
// the options left over, or asks for exit code 2 with the usage list.
#include <algorithm>
#include <string>
#include <vector>

#include "brask/cmd/kortan-gpu/flags.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  std::vector<std::string> args = {"kortan-gpu"};
  while (!in.empty()) {
    size_t nul = in.find('\0');
    args.emplace_back(in.substr(0, nul));
    in.remove_prefix(nul == std::string_view::npos ? in.size() : nul + 1);
  }

  kortan::FlagResult r = kortan::ParseFlags(args);
  if (r.exitCode != kortan::ExitCode::kOk) {
    fuzz::check(r.exitCode == kortan::ExitCode::kUsage, "an exit code other than 0 or 2");
    std::string usage = kortan::UsageText("kortan-gpu");
    fuzz::check(
        r.stderrText.size() >= usage.size() &&
            r.stderrText.compare(r.stderrText.size() - usage.size(), usage.size(), usage) == 0,
        "a refusal without the usage list");
    return 0;
  }
  fuzz::check(r.stderrText.empty(), "text for standard error without a refusal");
  fuzz::check(r.rest.size() < args.size() &&
                  std::equal(r.rest.begin(), r.rest.end(), args.end() - r.rest.size()),
              "the arguments left over are not the list's tail");
  return 0;
}
