#include "e2e/support/built_programs.hpp"

#include <utility>

namespace vaelt::e2e {
namespace {

// Generated when the build is configured; the first entry only keeps the
// table from being empty.
constexpr std::pair<std::string_view, std::string_view> kPrograms[] = {
    {"", ""},
#include "e2e/built_programs.inc"
};

}  // namespace

std::expected<std::filesystem::path, std::string> builtProgram(std::string_view name) {
  std::string known;
  for (const auto& [target, path] : kPrograms) {
    if (target.empty()) continue;
    if (target == name) return std::filesystem::path(path);
    known += known.empty() ? "" : ", ";
    known += target;
  }
  return std::unexpected("no program target " + std::string(name) +
                         " in this build (known: " + (known.empty() ? "none" : known) + ")");
}

}  // namespace vaelt::e2e
