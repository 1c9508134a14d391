/*
 * Implements the permission table's lookups and its JSON form. For a command, resolve first checks
 * the denials for the caller's origin, then filters the allowed grants by origin and by window or
 * webview label. commandKey and pluginName build the "plugin:<name>|<command>" keys.
 * assemblePermissionTable fills a table from built manifests and grants. toJson writes the table
 * out, reducing each ScopeCache to its count of decoded objects.
 */
#include "config/permissions/permission_table.hpp"

#include <algorithm>

namespace vaelt::config {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";

// An empty pattern list matches no label, because any_of over nothing is false.
bool anyMatches(const std::vector<glob::Pattern>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns,
                             [&](const glob::Pattern& pattern) { return pattern.matches(label); });
}

nlohmann::json patternsJson(const std::vector<glob::Pattern>& patterns) {
  nlohmann::json out = nlohmann::json::array();
  for (const glob::Pattern& pattern : patterns) out.push_back(pattern.source());
  return out;
}

nlohmann::json grantsJson(const std::vector<CommandGrant>& grants) {
  nlohmann::json out = nlohmann::json::array();
  for (const CommandGrant& grant : grants) {
    nlohmann::json item = {
        {"windowPatterns", patternsJson(grant.windowPatterns)},
        {"webviewPatterns", patternsJson(grant.webviewPatterns)},
    };
    if (grant.scopeId) item["scopeId"] = *grant.scopeId;
    // A remote grant is written as {"remote": <pattern text>} and any other grant as the string
    // "local". The compiled pattern itself is not written.
    if (const auto* remote = std::get_if<RemoteContext>(&grant.grantContext)) {
      item["grantContext"] = {{"remote", remote->urlPattern}};
    } else {
      item["grantContext"] = "local";
    }
    out.push_back(std::move(item));
  }
  return out;
}

nlohmann::json setJson(const PermissionSet& set) {
  return {{"identifier", set.identifier},
          {"description", set.description},
          {"permissionIds", set.permissionIds}};
}

nlohmann::json entryJson(const PermissionEntry& entry) {
  nlohmann::json out = {
      {"identifier", entry.identifier},
      {"commandsAllow", entry.commandsAllow},
      {"commandsDeny", entry.commandsDeny},
  };
  if (entry.description) out["description"] = *entry.description;
  if (entry.scopeAllow) out["scopeAllow"] = *entry.scopeAllow;
  if (entry.scopeDeny) out["scopeDeny"] = *entry.scopeDeny;
  if (entry.platforms) out["platforms"] = *entry.platforms;
  if (entry.revision) out["revision"] = *entry.revision;
  return out;
}

nlohmann::json scopeJson(const ResolvedScope& scope) {
  return {{"allowed", scope.allowed}, {"denied", scope.denied}};
}

template <class Value, class Convert>
nlohmann::json objectJson(const TextMap<Value>& map, Convert convert) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : map) out[key] = convert(value);
  return out;
}

}  // namespace

// Example: plugin "window" and command "set_title" give "plugin:window|set_title". reserve sizes
// the string once for all four pieces.
CommandKey commandKey(std::string_view plugin, std::string_view commandName) {
  CommandKey key;
  key.reserve(kPluginPrefix.size() + plugin.size() + 1 + commandName.size());
  key.append(kPluginPrefix).append(plugin).append("|").append(commandName);
  return key;
}

// Example: "core:window" gives "window", while "dialog" stays "dialog". The result views the
// argument's characters, so it must not outlive them.
std::string_view pluginName(std::string_view manifestName) {
  if (manifestName.starts_with(kCorePrefix)) manifestName.remove_prefix(kCorePrefix.size());
  return manifestName;
}

// Locks only the source, because the new object cannot yet be reached by another thread.
ScopeCache::ScopeCache(ScopeCache&& other) noexcept {
  std::lock_guard lock(other.mutex_);
  objects_ = std::move(other.objects_);
}

ScopeCache& ScopeCache::operator=(ScopeCache&& other) noexcept {
  if (this != &other) {
    // scoped_lock takes both mutexes without deadlock, even when two threads move between the same
    // pair in opposite directions.
    std::scoped_lock lock(mutex_, other.mutex_);
    objects_ = std::move(other.objects_);
  }
  return *this;
}

std::size_t ScopeCache::size() const {
  std::lock_guard lock(mutex_);
  return objects_.size();
}

bool operator==(const ScopeCache& a, const ScopeCache& b) {
  // Comparing an object with itself returns before locking, since a scoped_lock must not lock the
  // same mutex twice.
  if (&a == &b) return true;
  std::scoped_lock lock(a.mutex_, b.mutex_);
  // Only the first member of each pair is compared, in iteration order; the cached values play no
  // part.
  return std::ranges::equal(a.objects_, b.objects_,
                            [](const auto& x, const auto& y) { return x.first == y.first; });
}

// The pattern text is kept beside its compiled form so that toJson can write it. Copies of the
// context share the one compiled pattern.
std::expected<RemoteContext, glob::Error> RemoteContext::make(std::string_view urlPattern) {
  auto compiled = glob::Pattern::compile(urlPattern);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  return RemoteContext{std::string(urlPattern),
                       std::make_shared<const glob::Pattern>(std::move(*compiled))};
}

// A context with no compiled pattern, such as one not built through make, accepts no URL.
bool RemoteContext::accepts(std::string_view url) const {
  return compiled != nullptr && compiled->matches(url);
}

// A local grant admits only local pages, and any other grant admits only remote pages whose URL
// its pattern accepts. std::get relies on every non-local context holding a RemoteContext.
bool contextMatches(const GrantContext& context, const Origin& origin) {
  if (std::holds_alternative<LocalContext>(context)) {
    return std::holds_alternative<LocalOrigin>(origin);
  }
  const auto* remote = std::get_if<RemoteOrigin>(&origin);
  return remote != nullptr && std::get<RemoteContext>(context).accepts(remote->url);
}

std::optional<std::vector<CommandGrant>> PermissionTable::resolve(std::string_view command,
                                                                  std::string_view windowLabel,
                                                                  std::string_view webviewLabel,
                                                                  const Origin& origin) const {
  // A denial refuses by origin alone, before any allowed grant is looked at.
  if (const auto denied = deniedCommands.find(command); denied != deniedCommands.end()) {
    // Denials ignore the window and webview labels: any denial whose context fits the origin
    // refuses the command.
    for (const CommandGrant& grant : denied->second) {
      if (contextMatches(grant.grantContext, origin)) return std::nullopt;
    }
  }
  const auto allowed = allowedCommands.find(command);
  if (allowed == allowedCommands.end()) return std::nullopt;
  std::vector<CommandGrant> kept;
  for (const CommandGrant& grant : allowed->second) {
    if (!contextMatches(grant.grantContext, origin)) continue;
    // A grant fits if its webview patterns match the webview label or its window patterns match
    // the window label. For example, a grant with window pattern "main" admits any webview inside
    // window "main".
    if (anyMatches(grant.webviewPatterns, webviewLabel) ||
        anyMatches(grant.windowPatterns, windowLabel)) {
      kept.push_back(grant);
    }
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

// Returns a pointer into the table's map, or nullptr when there is no scope for that key.
const ResolvedScope* PermissionTable::commandScope(ScopeKey key) const {
  const auto found = commandScopes.find(key);
  return found == commandScopes.end() ? nullptr : &found->second;
}

const ResolvedScope* PermissionTable::globalScope(std::string_view plugin) const {
  const auto found = globalScopes.find(plugin);
  return found == globalScopes.end() ? nullptr : &found->second;
}

// Scopes start empty, so the loop adds no caches here. With checkAppCommands off, application
// commands from local pages need no grant.
PermissionTable assemblePermissionTable(TextMap<PermissionManifest> manifests,
                                        TextMap<std::vector<CommandGrant>> allowedCommands) {
  PermissionTable table;
  table.manifests = std::move(manifests);
  table.allowedCommands = std::move(allowedCommands);
  // One cache per command scope; there are none to start with, but the shell
  // relies on the caches holding exactly the scopes' keys.
  for (const auto& [key, scope] : table.commandScopes) table.commandScopeCache.try_emplace(key);
  table.checkAppCommands = false;
  return table;
}

// Manifests, grants and global scopes become JSON objects keyed by name. Command scopes and their
// caches become arrays of key-value pairs, and each cache is written only as its count of decoded
// objects.
nlohmann::json toJson(const PermissionTable& table) {
  nlohmann::json manifests = nlohmann::json::object();
  for (const auto& [name, manifest] : table.manifests) {
    nlohmann::json item = {
        {"permissions", objectJson(manifest.permissions, entryJson)},
        {"permissionSets", objectJson(manifest.permissionSets, setJson)},
    };
    if (manifest.defaultSet) item["defaultSet"] = setJson(*manifest.defaultSet);
    if (manifest.attachedJson) item["attachedJson"] = *manifest.attachedJson;
    manifests[name] = std::move(item);
  }
  // Number keys stay in numeric order as a list of pairs.
  nlohmann::json commandScopes = nlohmann::json::array();
  for (const auto& [key, scope] : table.commandScopes) {
    commandScopes.push_back({{"key", key}, {"scope", scopeJson(scope)}});
  }
  nlohmann::json commandScopeCache = nlohmann::json::array();
  for (const auto& [key, cache] : table.commandScopeCache) {
    commandScopeCache.push_back({{"key", key}, {"decoded", cache.size()}});
  }
  return {
      {"manifests", std::move(manifests)},
      {"allowedCommands", objectJson(table.allowedCommands, grantsJson)},
      {"deniedCommands", objectJson(table.deniedCommands, grantsJson)},
      {"commandScopes", std::move(commandScopes)},
      {"globalScopes", objectJson(table.globalScopes, scopeJson)},
      {"commandScopeCache", std::move(commandScopeCache)},
      {"globalScopeCache", {{"decoded", table.globalScopeCache.size()}}},
      {"checkAppCommands", table.checkAppCommands},
  };
}

}  // namespace vaelt::config
