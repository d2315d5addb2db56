#include "brask/cmd/kortan-gpu/stratum_wire.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "brask/cmd/kortan-gpu/rawjson.h"
#include "brask/cmd/kortan-gpu/textfold.h"

namespace kortan {
namespace {

using json = nlohmann::json;
using Kind = json::value_t;

common::Status typeError(const RawMember& m, const char* want) {
  return common::Status::Error("key \"" + m.key + "\": want " + want);
}

common::Result<RPCErr> decodeRPCErr(std::string_view text) {
  auto members = rawMembers(text);
  if (!members.ok()) return members.status();
  RPCErr e;
  for (const RawMember& m : *members) {
    common::Status s;
    if (equalFold(m.key, "code")) {
      if (m.kind == Kind::null) continue;
      auto [end, ec] = std::from_chars(m.value.data(), m.value.data() + m.value.size(), e.code);
      // Fractions, exponents and numbers beyond 64 bits are not integers.
      bool integer = m.kind == Kind::number_integer || m.kind == Kind::number_unsigned;
      if (!integer || ec != std::errc() || end != m.value.data() + m.value.size()) {
        s = typeError(m, "an integer");
      }
    } else if (equalFold(m.key, "message")) {
      s = memberText(m, &e.message);
    }
    if (!s.ok()) return s;
  }
  return e;
}

}  // namespace

std::string encodeRequest(uint64_t id, std::string_view method,
                          const std::vector<std::string>& params) {
  std::string out = "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":";
  out += quoteJSON(method);
  out += ",\"params\":[";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out += ',';
    out += quoteJSON(params[i]);
  }
  out += "]}";
  return out;
}

common::Result<RPCMessage> decodeMessage(std::string_view line) {
  auto members = rawMembers(line);
  if (!members.ok()) return members.status();
  RPCMessage msg;
  for (const RawMember& m : *members) {
    common::Status s;
    if (equalFold(m.key, "method")) {
      s = memberText(m, &msg.method);
    } else if (equalFold(m.key, "params")) {
      msg.params.emplace(m.value);
    } else if (equalFold(m.key, "result")) {
      msg.result.emplace(m.value);
    } else if (equalFold(m.key, "error")) {
      if (m.kind == Kind::null) {
        msg.error.reset();
      } else if (m.kind != Kind::object) {
        s = typeError(m, "null or an error object");
      } else if (auto e = decodeRPCErr(m.value); e.ok()) {
        msg.error = std::move(*e);
      } else {
        s = e.status();
      }
    }
    if (!s.ok()) return s;
  }
  return msg;
}

common::Result<LoginResult> decodeLoginResult(std::string_view text) {
  auto members = rawMembers(text);
  if (!members.ok()) return members.status();
  LoginResult r;
  for (const RawMember& m : *members) {
    if (!equalFold(m.key, "job")) continue;
    if (m.kind == Kind::null) {
      r.job.reset();
      continue;
    }
    auto j = decodeJob(m.value);
    if (!j.ok()) return j.status();
    r.job = std::move(*j);
  }
  return r;
}

common::Result<ShareAnswer> decodeShareAnswer(std::string_view text, std::string_view textKey) {
  auto members = rawMembers(text);
  if (!members.ok()) return members.status();
  ShareAnswer a;
  for (const RawMember& m : *members) {
    common::Status s;
    if (equalFold(m.key, "accepted")) {
      s = memberBool(m, &a.accepted);
    } else if (equalFold(m.key, "block")) {
      s = memberBool(m, &a.block);
    } else if (equalFold(m.key, textKey)) {
      s = memberText(m, &a.text);
    }
    if (!s.ok()) return s;
  }
  return a;
}

}  // namespace kortan
