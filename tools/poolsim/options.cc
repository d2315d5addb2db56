#include "options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <variant>

namespace poolsim {
namespace {

using Target = std::variant<int*, int64_t*, uint64_t*, double*, bool*, std::string*>;

struct Flag {
  const char* name;
  Target target;
  const char* help;
};

std::vector<Flag> FlagsOf(Options& o) {
  return {
      {"bad-conns", &o.bad_conns,
       "the stratum faults from -drop-after to -close-at hit only the first N stratum "
       "connections (0: all)"},
      {"block", &o.block, "report every accepted share as a block"},
      {"block-target", &o.block_target,
       "block target, decimal (default: 3e9 times the header difficulty)"},
      {"close-at", &o.close_at,
       "close a stratum connection at a step: login (unanswered), submit (the first, "
       "unanswered) or midline (half of its answer written)"},
      {"drop-after", &o.drop_after, "close a stratum connection after it sent N lines (0: never)"},
      {"drop-every", &o.drop_every, "close a stratum connection S seconds after accept (0: never)"},
      {"drop-first", &o.drop_first, "close the first N stratum connections right after accept"},
      {"down", &o.down,
       "S-E,... windows in seconds after start when the pool is down: connections are "
       "closed at the window's start and right after accept within it"},
      {"endless-line", &o.endless_line, "after the login answer, send a line that never ends"},
      {"exit-after", &o.exit_after, "exit after S seconds (0: never)"},
      {"exit-shares", &o.exit_shares, "exit after N accepted shares (0: never)"},
      {"fault-from", &o.fault_from, "faults start S seconds after start"},
      {"flood", &o.flood, "N jobs per second while faults are on, in place of -job-every"},
      {"garbage", &o.garbage, "send N lines of garbage after the login answer"},
      {"heal-after", &o.heal_after, "faults end S seconds after start (0: never)"},
      {"height", &o.height, "fixed height of every job (0: start at 9262263, +1 per job)"},
      {"http-delay", &o.http_delay, "seconds a slow HTTP answer takes"},
      {"http-fault", &o.http_fault,
       "HTTP answers while faults are on: 500, 404, endless (the answer, then a body that never "
       "ends) or slow (-http-delay, unjudged)"},
      {"http-port", &o.http_port, "HTTP getwork port on 127.0.0.1 (0: pick a free one)"},
      {"https-port", &o.https_port,
       "HTTP getwork over TLS on 127.0.0.1 with -tls-cert (0: pick a free one)"},
      {"job-every", &o.job_every, "change the job every S seconds (0: never)"},
      {"long-line", &o.long_line, "send one line of N bytes after the login answer (0: none)"},
      {"malformed", &o.malformed, "send junk lines after the login answer and before job pushes"},
      {"no-answer", &o.no_answer, "leave submits unanswered and unjudged"},
      {"port", &o.port, "stratum port on 127.0.0.1 (0: pick a free one)"},
      {"refuse-login", &o.refuse_login, "refuse every login with this message"},
      {"share-target", &o.share_target, "first share target of a session, decimal"},
      {"silent-after", &o.silent_after,
       "stop writing to a stratum connection after it sent N lines (-1: never)"},
      {"vardiff", &o.vardiff, "raise a session's share target after every N accepts (0: never)"},
      {"vardiff-max", &o.vardiff_max,
       "highest share target a raise goes to, decimal (default: none)"},
      {"vardiff-mul", &o.vardiff_mul, "factor of each share target raise"},
      {"tls-cert", &o.tls_cert,
       "PEM certificate file: also serve stratum and HTTP getwork over TLS"},
      {"tls-key", &o.tls_key, "PEM private key file of -tls-cert"},
      {"tls-port", &o.tls_port,
       "stratum over TLS on 127.0.0.1 with -tls-cert (0: pick a free one)"},
      {"verify", &o.verify,
       "judge every submit line of this event log again (- for standard input) and exit"},
      {"wrong-types", &o.wrong_types,
       "send valid JSON with wrong types in each member before the login answer, job pushes "
       "and share answers"},
  };
}

template <typename T>
bool ParseInt(const std::string& s, T* out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

bool ParseDouble(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && *out >= 0;
}

bool ParseBool(const std::string& s, bool* out) {
  if (s != "true" && s != "1" && s != "false" && s != "0") return false;
  *out = s == "true" || s == "1";
  return true;
}

bool SetValue(const Target& t, const std::string& v) {
  struct {
    const std::string& v;
    bool operator()(int* p) const { return ParseInt(v, p); }
    bool operator()(int64_t* p) const { return ParseInt(v, p); }
    bool operator()(uint64_t* p) const { return ParseInt(v, p); }
    bool operator()(double* p) const { return ParseDouble(v, p); }
    bool operator()(bool* p) const { return ParseBool(v, p); }
    bool operator()(std::string* p) const {
      *p = v;
      return true;
    }
  } visitor{v};
  return std::visit(visitor, t);
}

const char* TypeName(const Target& t) {
  static const char* const names[] = {" int", " int", " uint", " seconds", "", " text"};
  return names[t.index()];
}

}  // namespace

const common::Status ErrHelp = common::Status::Error("help requested");

common::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  std::vector<Flag> flags = FlagsOf(o);
  for (size_t i = 0; i < args.size(); i++) {
    std::string a = args[i];
    if (a == "--" || a.size() < 2 || a[0] != '-') break;
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::string value;
    size_t eq = name.find('=');
    bool has_value = eq != std::string::npos;
    if (has_value) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "h" || name == "help") return ErrHelp;
    const Flag* f = nullptr;
    for (const Flag& candidate : flags) {
      if (name == candidate.name) f = &candidate;
    }
    if (f == nullptr) return common::Status::Error("flag provided but not defined: -" + name);
    if (!has_value && std::holds_alternative<bool*>(f->target)) {
      *std::get<bool*>(f->target) = true;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return common::Status::Error("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (!SetValue(f->target, value)) {
      return common::Status::Error("invalid value \"" + value + "\" for flag -" + name);
    }
  }
  // Flags that take one of a few words.
  struct Choice {
    const char* flag;
    const std::string& value;
    std::vector<std::string> allowed;
  } choices[] = {
      {"close-at", o.close_at, {"", "login", "submit", "midline"}},
      {"http-fault", o.http_fault, {"", "500", "404", "endless", "slow"}},
  };
  for (const Choice& c : choices) {
    if (std::find(c.allowed.begin(), c.allowed.end(), c.value) == c.allowed.end()) {
      return common::Status::Error("invalid value \"" + c.value + "\" for flag -" + c.flag);
    }
  }
  return o;
}

std::string Usage() {
  Options o;
  std::string out;
  for (const Flag& f : FlagsOf(o)) {
    out += std::string("  -") + f.name + TypeName(f.target) + "\n    \t" + f.help + "\n";
  }
  return out;
}

}  // namespace poolsim
