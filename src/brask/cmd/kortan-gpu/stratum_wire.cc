#include "brask/cmd/kortan-gpu/stratum_wire.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "brask/cmd/kortan-gpu/rawjson.h"
#include "brask/cmd/kortan-gpu/textfold.h"

namespace kortan {
namespace {

using json = nlohmann::json;
using Kind = json::value_t;

common::Result<RPCErr> DecodeRPCErr(std::string_view text) {
  auto members = RawMembers(text);
  if (!members.ok()) return members.status();
  RPCErr e;
  for (const RawMember& m : *members) {
    common::Status s;
    if (EqualFold(m.key, "code")) {
      if (m.kind == Kind::null) continue;
      auto [end, ec] = std::from_chars(m.value.data(), m.value.data() + m.value.size(), e.code);
      // Fractions, exponents and numbers beyond 64 bits are not integers.
      bool integer = m.kind == Kind::number_integer || m.kind == Kind::number_unsigned;
      if (!integer || ec != std::errc() || end != m.value.data() + m.value.size()) {
        s = MemberTypeError(m, "an integer");
      }
    } else if (EqualFold(m.key, "message")) {
      s = MemberText(m, &e.message);
    }
    if (!s.ok()) return s;
  }
  return e;
}

}  // namespace

std::string EncodeRequest(uint64_t id, std::string_view method,
                          const std::vector<std::string>& params) {
  std::string out = "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":";
  out += QuoteJSON(method);
  out += ",\"params\":[";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out += ',';
    out += QuoteJSON(params[i]);
  }
  out += "]}";
  return out;
}

common::Result<RPCMessage> DecodeMessage(std::string_view line) {
  auto members = RawMembers(line);
  if (!members.ok()) return members.status();
  RPCMessage msg;
  for (const RawMember& m : *members) {
    common::Status s;
    if (EqualFold(m.key, "method")) {
      s = MemberText(m, &msg.method);
    } else if (EqualFold(m.key, "params")) {
      msg.params.emplace(m.value);
    } else if (EqualFold(m.key, "result")) {
      msg.result.emplace(m.value);
    } else if (EqualFold(m.key, "error")) {
      if (m.kind == Kind::null) {
        msg.error.reset();
      } else if (m.kind != Kind::object) {
        s = MemberTypeError(m, "null or an error object");
      } else if (auto e = DecodeRPCErr(m.value); e.ok()) {
        msg.error = std::move(*e);
      } else {
        s = e.status();
      }
    }
    if (!s.ok()) return s;
  }
  return msg;
}

common::Result<LoginResult> DecodeLoginResult(std::string_view text) {
  auto members = RawMembers(text);
  if (!members.ok()) return members.status();
  LoginResult r;
  for (const RawMember& m : *members) {
    if (!EqualFold(m.key, "job")) continue;
    if (m.kind == Kind::null) {
      r.job.reset();
      continue;
    }
    auto j = DecodeJob(m.value);
    if (!j.ok()) return j.status();
    r.job = std::move(*j);
  }
  return r;
}

common::Result<ShareAnswer> DecodeShareAnswer(std::string_view text, std::string_view textKey) {
  auto members = RawMembers(text);
  if (!members.ok()) return members.status();
  ShareAnswer a;
  for (const RawMember& m : *members) {
    common::Status s;
    if (EqualFold(m.key, "accepted")) {
      s = MemberBool(m, &a.accepted);
    } else if (EqualFold(m.key, "block")) {
      s = MemberBool(m, &a.block);
    } else if (EqualFold(m.key, textKey)) {
      s = MemberText(m, &a.text);
    }
    if (!s.ok()) return s;
  }
  return a;
}

}  // namespace kortan
