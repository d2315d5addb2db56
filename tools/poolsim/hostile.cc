#include "hostile.h"

#include <nlohmann/json.hpp>

namespace poolsim {
namespace {

using ordered = nlohmann::ordered_json;

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::string nested(char open, const std::string& inner, char close, size_t depth) {
  return std::string(depth, open) + inner + std::string(depth, close);
}

// `job_json` with member `key` set to `value`.
ordered WithMember(const std::string& job_json, const char* key, ordered value) {
  ordered j = ordered::parse(job_json);
  j[key] = std::move(value);
  return j;
}

std::string push(const std::string& method_json, const std::string& params_json) {
  return R"({"jsonrpc":"2.0","method":)" + method_json + R"(,"params":)" + params_json + "}";
}

}  // namespace

std::string GarbageLine(uint64_t i, const std::string& job_push) {
  uint64_t r = mix(i);
  switch (i % 10) {
    case 0: {  // random bytes, NUL, CR and bytes that are not UTF-8 included
      std::string s(1 + r % 300, '\0');
      for (size_t k = 0; k < s.size(); k++) {
        char c = static_cast<char>(mix(r + k) & 0xff);
        s[k] = c == '\n' ? '\r' : c;
      }
      return s;
    }
    case 1:  // a job push cut short
      return job_push.substr(0, 1 + r % (job_push.size() - 1));
    case 2:  // arrays nested deep; once nearly 1 MiB of them
      return nested('[', "", ']', i == 2 ? 400000 : 100 + r % 2000);
    case 3: {  // objects nested deep: read, and nothing to act on
      size_t depth = 1 + r % 500;
      std::string s;
      for (size_t k = 0; k < depth; k++) s += R"({"a":)";
      return s + "1" + std::string(depth, '}');
    }
    case 4: {
      const char* const scalars[] = {"null", "true", "0", "-1e999", R"("job")", "[]", "{}"};
      return scalars[r % 7];
    }
    case 5:  // numbers beyond every number type
      return r % 2 ? R"({"id":)" + std::string(6000, '9') + "}" : R"({"id":1e999999})";
    case 6: {
      const char* const bad[] = {"{\"method\":\"\xff\xfe\"}", R"({"method":"\ud800"})",
                                 "{\"method\":\"j\x01ob\"}"};
      return bad[r % 3];
    }
    case 7: {
      const char* const blank[] = {"", "\r", "   ", "\t\t"};
      return blank[r % 4];
    }
    case 8:  // a job push in other letter case, whose params are no job
      return R"({"METHOD":"job","PARAMS":"x"})";
    default:
      static const char kNul[] = "{\"id\":1,\0\"x\":2}";
      return std::string(kNul, sizeof kNul - 1);
  }
}

std::vector<std::string> WrongTypedLoginLines() {
  const char* const errors[] = {
      R"("refused")",
      R"(["refused"])",
      "-1",
      "true",
      R"({"code":"-1","message":"refused"})",
      R"({"code":-1,"message":["refused"]})",
      R"({"code":1.5,"message":"refused"})",
  };
  std::vector<std::string> lines;
  for (const char* e : errors) {
    lines.push_back(R"({"id":1,"jsonrpc":"2.0","result":null,"error":)" + std::string(e) + "}");
  }
  lines.push_back(R"({"id":1,"jsonrpc":"2.0","method":7,"result":{"job":null},"error":null})");
  return lines;
}

std::string WrongTypedLoginAnswer(uint64_t n, const std::string& id, const std::string& job_json) {
  ordered job = ordered::parse(job_json);
  ordered bad_job = WithMember(job_json, "height", job["height"].dump());
  const std::string results[] = {
      R"({"job":)" + bad_job.dump() + "}",
      R"("ok")",
      R"({"job":"none"})",
      "[" + job_json + "]",
  };
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":)" + results[n % 4] + R"(,"error":null})";
}

std::vector<std::string> WrongTypedJobPushes(const std::string& job_json) {
  ordered job = ordered::parse(job_json);
  std::vector<ordered> params = {
      WithMember(job_json, "job_id", 7),
      WithMember(job_json, "height", job["height"].dump()),
      WithMember(job_json, "height", -1),
      WithMember(job_json, "height", 1.5),
      WithMember(job_json, "header", job["header"].dump()),
      WithMember(job_json, "header", ordered::array()),
      WithMember(job_json, "share_target", 1),
      WithMember(job_json, "block_target", 3e18),
      WithMember(job_json, "share_diff", "1"),
      WithMember(job_json, "share_diff", true),
      "job",
      ordered::array({job}),
  };
  std::vector<std::string> lines;
  for (const ordered& p : params) lines.push_back(push(R"("job")", p.dump()));
  lines.push_back(push(R"(["job"])", job_json));
  return lines;
}

std::vector<std::string> WrongTypedAnswers(const std::string& id) {
  const char* const results[] = {
      R"({"accepted":"true","block":false,"status":"OK"})",
      R"({"accepted":1,"block":false,"status":"OK"})",
      R"({"accepted":true,"block":"false","status":"OK"})",
      R"({"accepted":true,"block":true,"status":1})",
      R"("accepted")",
      "[true]",
      "true",
  };
  const char* const errors[] = {
      R"({"code":"-1","message":"low determinant"})",
      R"({"code":-1,"message":false})",
      R"("low determinant")",
      "[-1]",
  };
  std::string head = R"({"id":)" + id + R"(,"jsonrpc":"2.0",)";
  std::vector<std::string> lines;
  for (const char* r : results) lines.push_back(head + R"("result":)" + r + R"(,"error":null})");
  for (const char* e : errors) lines.push_back(head + R"("result":null,"error":)" + e + "}");
  lines.push_back(
      head + R"("method":1,"result":{"accepted":true,"block":true,"status":"OK"},"error":null})");
  return lines;
}

}  // namespace poolsim
