/*
 * Decides for one page command whether it may run. The table's grant lookup is tried first. Only
 * when it finds no admitting grant does needsGrant choose between refusing the command and letting
 * it through with an empty grant list.
 */
#include "config/permissions/command_gate.hpp"

#include <optional>
#include <variant>

namespace vaelt::config {
namespace {

bool needsGrant(const PermissionTable& table, const CommandRequest& request) {
  if (request.command.starts_with("plugin:")) return request.command != kChannelFetchCommand;
  return std::holds_alternative<RemoteOrigin>(request.origin) || table.checkAppCommands;
}

}  // namespace

std::expected<ResolvedCommand, std::string> resolveCommand(const PermissionTable& table,
                                                           const CommandRequest& request) {
  // resolve gives nullopt both for a matching denial and for no matching grant, so the code below
  // handles the two cases alike.
  std::optional<std::vector<CommandGrant>> grants =
      table.resolve(request.command, request.windowLabel, request.webviewLabel, request.origin);
  if (grants) return ResolvedCommand{std::move(*grants)};
  if (needsGrant(table, request)) {
    return std::unexpected("Command " + std::string(request.command) + " not allowed by ACL");
  }
  return ResolvedCommand{};
}

}  // namespace vaelt::config
