#include "listing.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/platform/files.h"
#include "default/backend.h"

namespace devices {
namespace {

using trovdet::dispatch::Backend;
using trovdet::dispatch::LastErrorOf;

std::string KindName(int32_t kind) {
  switch (kind) {
    case TROV_KIND_GPU:
      return "gpu";
    case TROV_KIND_CPU:
      return "cpu";
    case TROV_KIND_OTHER:
      return "other";
  }
  return "";
}

std::string Field(const char* text, size_t size) {
  size_t n = 0;
  while (n < size && text[n] != '\0') n++;
  return std::string(text, n);
}

Device Describe(const Backend& b, int64_t index) {
  Device d;
  d.index = index;
  char name[256] = {};
  if (static_cast<int32_t>(b.name(index, reinterpret_cast<uintptr_t>(name), sizeof name)) != 0) {
    d.error = LastErrorOf(b);
    return d;
  }
  d.name = Field(name, sizeof name);
  if (b.info == nullptr) return d;
  trov_device_record r{};
  if (static_cast<int32_t>(b.info(index, reinterpret_cast<uintptr_t>(&r), sizeof r)) != 0) {
    d.error = LastErrorOf(b);
    return d;
  }
  d.kind = KindName(r.kind);
  d.pci = Field(r.pci, sizeof r.pci);
  d.memory = r.memory;
  d.version = Field(r.version, sizeof r.version);
  return d;
}

devices::Backend ListBackend(const std::string& dir, const std::string& label,
                             const std::string& sub) {
  devices::Backend out;
  out.label = label;
  out.library = trovdet::dispatch::BackendPath(dir, sub);
  const trovdet::dispatch::Loaded l = trovdet::dispatch::LoadBackend(out.library, label);
  out.present = l.present;
  if (!l.present) {
    out.error = "not installed";
    return out;
  }
  if (!l.error.empty()) {
    out.error = l.error;
    return out;
  }
  const int64_t n = static_cast<int32_t>(l.backend.count());
  if (n < 0) {
    out.error = LastErrorOf(l.backend);
    return out;
  }
  for (int64_t i = 0; i < n; i++) out.devices.push_back(Describe(l.backend, i));
  return out;
}

std::string Memory(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1u << 30));
  return text;
}

// "gpu, pci 0000:01:00.0, 8.0 GiB, compute 8.6", leaving out what is unknown.
std::string Details(const Device& d) {
  std::string out;
  const auto add = [&](const std::string& part) {
    if (part.empty()) return;
    out += (out.empty() ? "" : ", ") + part;
  };
  add(d.kind);
  add(d.pci.empty() ? "" : "pci " + d.pci);
  add(d.memory == 0 ? "" : Memory(d.memory));
  add(d.version);
  return out.empty() ? "(no details)" : out;
}

}  // namespace

Listing List(const std::string& dir) {
  Listing l;
  for (const auto& [label, sub] :
       {std::pair<const char*, const char*>{"CUDA", "cuda"}, {"OpenCL", "opencl"}, {"CPU", "cpu"}})
    l.backends.push_back(ListBackend(dir, label, sub));
  // The default library makes its choice at its first call; the backend of
  // its device 0 is the one it chose.
  l.defaultLibrary = platform::JoinPath(dir, trovdet::dispatch::kLibraryName);
  const trovdet::dispatch::Loaded def = trovdet::dispatch::LoadBackend(l.defaultLibrary, "default");
  if (!def.present) {
    l.defaultError = "not installed";
  } else if (!def.error.empty()) {
    l.defaultError = def.error;
  } else if (static_cast<int32_t>(def.backend.count()) < 0) {
    l.defaultError = LastErrorOf(def.backend);
  } else {
    trov_device_record r{};
    if (def.backend.info == nullptr ||
        static_cast<int32_t>(def.backend.info(0, reinterpret_cast<uintptr_t>(&r), sizeof r)) != 0)
      l.defaultError = "it does not say which backend it uses";
    else
      l.defaultBackend = Field(r.backend, sizeof r.backend);
  }
  return l;
}

std::string Text(const Listing& l) {
  std::ostringstream out;
  for (const devices::Backend& b : l.backends) {
    out << b.label << " (" << b.library << "): ";
    if (!b.error.empty()) {
      out << b.error << "\n";
      continue;
    }
    out << b.devices.size() << (b.devices.size() == 1 ? " device" : " devices") << "\n";
    const bool chosen = l.defaultBackend == b.label;
    for (const Device& d : b.devices) {
      if (!d.error.empty()) {
        out << "  -device " << d.index << "  " << d.error << "\n";
        continue;
      }
      out << "  -device " << d.index << "  " << d.name << (chosen ? "  [default]" : "") << "\n"
          << "      " << Details(d) << "\n";
    }
  }
  if (l.defaultBackend)
    out << "The default library (" << l.defaultLibrary << ") mines on " << *l.defaultBackend
        << ": -device N is its device N.\n";
  else
    out << "The default library (" << l.defaultLibrary << ") would not start: " << l.defaultError
        << "\n";
  return out.str();
}

std::string Json(const Listing& l) {
  nlohmann::ordered_json out;
  out["backends"] = nlohmann::ordered_json::array();
  for (const devices::Backend& b : l.backends) {
    nlohmann::ordered_json jb;
    jb["backend"] = b.label;
    jb["library"] = b.library;
    jb["installed"] = b.present;
    jb["error"] = b.error.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(b.error);
    jb["devices"] = nlohmann::ordered_json::array();
    for (const Device& d : b.devices) {
      nlohmann::ordered_json jd;
      jd["device"] = d.index;
      jd["name"] = d.name;
      jd["kind"] = d.kind;
      jd["pci"] = d.pci;
      jd["memory_bytes"] = d.memory;
      jd["version"] = d.version;
      jd["default"] = l.defaultBackend == b.label;
      if (!d.error.empty()) jd["error"] = d.error;
      jb["devices"].push_back(jd);
    }
    out["backends"].push_back(jb);
  }
  out["default"] = {{"library", l.defaultLibrary},
                    {"backend", l.defaultBackend ? nlohmann::ordered_json(*l.defaultBackend)
                                                 : nlohmann::ordered_json()},
                    {"error", l.defaultError.empty() ? nlohmann::ordered_json()
                                                     : nlohmann::ordered_json(l.defaultError)}};
  return out.dump(2) + "\n";
}

}  // namespace devices
