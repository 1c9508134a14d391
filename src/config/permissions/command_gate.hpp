// The decision, for each command a page sends over the page-to-program
// bridge, whether its handler may run.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions/permission_table.hpp"

namespace vaelt::config {

// The shell's own command by which a page collects the data of a channel the
// program opened for it. It passes without a grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

struct CommandRequest {
  std::string_view command;  // e.g. "plugin:window|title"
  std::string_view windowLabel;
  std::string_view webviewLabel;
  // Local: a page the shell serves itself through its own scheme. Remote:
  // any other page, with its URL.
  Origin origin;
};

struct ResolvedCommand {
  // The grants that admitted the command, in list order; empty for a command
  // that passes without needing one.
  std::vector<CommandGrant> grants;

  friend bool operator==(const ResolvedCommand&, const ResolvedCommand&) = default;
};

// Plugin commands (other than the channel fetch) need an admitting grant
// whatever the origin; application commands need one from remote pages, and
// from local pages too when the table's checkAppCommands is set. A command
// that needs a grant and has none is refused with
// "Command " + command + " not allowed by ACL".
std::expected<ResolvedCommand, std::string> resolveCommand(const PermissionTable& table,
                                                           const CommandRequest& request);

}  // namespace vaelt::config
