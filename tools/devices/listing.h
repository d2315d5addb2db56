// What kortan-gpu-devices reports: every backend library beside the miner,
// each of its devices with the index -device takes, and the backend the
// default library would mine on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devices {

struct Device {
  int64_t index = 0;  // what -device takes
  std::string name;
  std::string kind;     // "gpu", "cpu", "other" or "" when the library does not say
  std::string pci;      // "dddd:bb:dd.f" or ""
  uint64_t memory = 0;  // bytes, 0 when unknown
  std::string version;  // "compute 8.6", "OpenCL 3.0 ...", or ""
  std::string error;    // the library's text when this device could not be described
};

struct Backend {
  std::string label;    // "CUDA", "OpenCL", "CPU"
  std::string library;  // its path
  bool present = false;
  std::string error;  // why it has no devices to list (its own text)
  std::vector<Device> devices;
};

struct Listing {
  std::vector<Backend> backends;
  std::string defaultLibrary;
  std::optional<std::string> defaultBackend;  // the label, when it chose one
  std::string defaultError;                   // otherwise why not
};

// Lists the libraries in `dir`: cuda/, opencl/ and cpu/, and the default one.
Listing List(const std::string& dir);

std::string Text(const Listing& l);
std::string Json(const Listing& l);

}  // namespace devices
