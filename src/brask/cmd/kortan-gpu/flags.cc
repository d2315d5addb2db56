#include "brask/cmd/kortan-gpu/flags.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>

#include "brask/cmd/kortan-gpu/check_bound.h"
#include "brask/cmd/kortan-gpu/pool_address.h"
#include "brask/cmd/kortan-gpu/textfold.h"

namespace kortan {
namespace {

// One defined option: where its value goes, and what the usage list says.
struct Flag {
  const char* name;
  std::string help;
  std::string Options::*text = nullptr;     // set for text options
  std::int64_t Options::*number = nullptr;  // set for integer options
};

const std::vector<Flag>& AllFlags() {
  // Sorted by name: the usage list prints them in this order.
  static const std::vector<Flag> all = {
      {"batch", "header hashes per GPU launch (max 262144)", nullptr, &Options::batch},
      {"bench", "run an offline benchmark for N seconds and exit", nullptr, &Options::bench},
      {"check", "compare N nonces per RNG era with the CPU determinant and exit", nullptr,
       &Options::check},
      {"device", "CUDA device index", nullptr, &Options::device},
      {"http", std::string("use HTTP getWork instead, e.g. http://") + defaultPoolHost + ":8341",
       &Options::http},
      {"lib", "path to trovdet.dll or libtrovdet.so (default: TROV_GPU_LIB, then next to this exe)",
       &Options::lib},
      {"pool", "pool stratum host:port (Shard1)", &Options::pool},
      {"threads", "accepted and ignored (one GPU uses one launcher)", nullptr, &Options::threads},
      {"user",
       "your Ambrel address on the pool's shard (1S01... for shard 1); addr.worker also works",
       &Options::user},
      {"worker", "worker name", &Options::worker},
  };
  return all;
}

const Flag* Lookup(const std::string& name) {
  for (const Flag& f : AllFlags())
    if (name == f.name) return &f;
  return nullptr;
}

// A double-quoted text with backslash escapes, as the usage list and the
// complaints show values.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Parses a signed 64-bit integer written in decimal, 0x hex or 0-led
// octal. Returns the complaint's reason on failure.
const char* ParseInt(const std::string& s, std::int64_t* out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (s.size() - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (s.size() - i >= 2 && s[i] == '0') {
    base = 8;
    i++;
  }
  if (i == s.size()) return "parse error";
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t v = 0;
  bool overflow = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    if (d >= base) return "parse error";
    if (v > (limit - d) / base) overflow = true;
    if (!overflow) v = v * base + d;
  }
  if (overflow) return "value out of range";
  *out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return nullptr;
}

FlagResult Failure(const std::string& program, const std::string& complaint) {
  FlagResult r;
  r.exitCode = ExitCode::kUsage;
  r.stderrText = (complaint.empty() ? "" : complaint + "\n") + UsageText(program);
  return r;
}

}  // namespace

std::string UsageText(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  const Options defaults;
  for (const Flag& f : AllFlags()) {
    std::string line = std::string("  -") + f.name + (f.text ? " string" : " int");
    line += "\n    \t";
    line += f.help;
    if (f.text && !(defaults.*f.text).empty()) line += " (default " + Quote(defaults.*f.text) + ")";
    if (f.number && defaults.*f.number != 0)
      line += " (default " + std::to_string(defaults.*f.number) + ")";
    out += line + "\n";
  }
  return out;
}

FlagResult ParseFlags(const std::vector<std::string>& args) {
  const std::string program = args.empty() ? "kortan-gpu" : args[0];
  FlagResult r;
  std::map<const Flag*, std::string> given;  // each option's text as written
  std::size_t i = 1;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) {  // "--" ends the options
      i++;
      break;
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return Failure(program, "bad flag syntax: " + arg);
    i++;
    std::string value;
    bool hasValue = false;
    if (std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const Flag* f = Lookup(name);
    if (f == nullptr) {
      if (name == "h" || name == "help") return Failure(program, "");
      return Failure(program, "flag provided but not defined: -" + name);
    }
    if (!hasValue) {
      if (i == args.size()) return Failure(program, "flag needs an argument: -" + name);
      value = args[i++];
    }
    if (f->text) {
      r.options.*f->text = value;
    } else if (const char* why = ParseInt(value, &(r.options.*f->number))) {
      return Failure(program, "invalid value " + Quote(value) + " for flag -" + name + ": " + why);
    }
    given[f] = value;
  }
  r.rest.assign(args.begin() + std::min(i, args.size()), args.end());

  // Values the program could not act on are command-line errors as well,
  // found before anything runs.
  auto invalid = [&](const char* name, const std::string& why) {
    return Failure(
        program, "invalid value " + Quote(given[Lookup(name)]) + " for flag -" + name + ": " + why);
  };
  if (const std::int64_t most = MaxCheckNonces(); r.options.check > most) {
    return invalid("check", "more nonces than this machine's memory holds (at most " +
                                std::to_string(most) + ")");
  }
  // The address option in use is checked; with -http the pool address is
  // not used, and in the offline modes neither is, so they are not judged.
  if (r.options.check >= 1 || r.options.bench >= 1) return r;
  if (!r.options.http.empty()) {
    if (auto bases = ParseHTTPList(r.options.http); !bases.ok())
      return invalid("http", bases.status().message());
  } else if (auto pools = ParsePoolList(r.options.pool); !pools.ok()) {
    return invalid("pool", pools.status().message());
  }
  return r;
}

}  // namespace kortan
