// The program's executables as this build made them, by CMake target name.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vaelt::e2e {

// The path of the executable of target `name` (the product "vaelt-desktop"
// and its test builds, every target named vaelt-desktop*).
std::expected<std::filesystem::path, std::string> builtProgram(std::string_view name);

}  // namespace vaelt::e2e
