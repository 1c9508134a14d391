// The program's own permission table: the thirteen manifests of the shell's
// built-in command groups and of its dialog, opener and updater facilities,
// and the grants that let local pages of the window "main" call the commands
// of the core default sets.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config/permissions/permission_table.hpp"

namespace vaelt::config {

// The label pattern of every grant: the program's one window.
inline constexpr std::string_view kGrantedWindowPattern = "main";

// Builds the manifests in name order, then one grant per command reached from
// the default set of "core", each with its own compiled window pattern. A
// pattern that does not compile is a failure, with the compiler's text.
std::expected<PermissionTable, std::string> buildPermissionTable();

// The same with another window pattern in every grant; tests use it to show
// that a pattern which does not compile stops the build.
std::expected<PermissionTable, std::string> buildPermissionTable(std::string_view windowPattern);

}  // namespace vaelt::config
