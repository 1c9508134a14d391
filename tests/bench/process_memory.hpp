// This process's memory as the system counts it, for the benchmarks that
// report the peak a piece of work added.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace vaelt::bench {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
inline std::uint64_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Makes VmHWM start again from the present resident size.
inline bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

}  // namespace vaelt::bench
