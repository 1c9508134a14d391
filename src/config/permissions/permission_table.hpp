// The permission table: which shell commands the pages of a window may call.
//
// Two halves that agree in the stored data: the permission manifests (for
// each plugin its named permissions and its default set), and the resolved
// grants that the command gate consults. Every map is ordered by its key in
// byte order, so a key that begins a longer key sorts first; absent values
// (std::optional without a value) are kept apart from empty ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "lib/glob/glob.hpp"

namespace vaelt::config {

// Text keys compare byte by byte (std::char_traits<char> compares as unsigned
// char); the transparent comparator lets lookups take a std::string_view.
template <class Value>
using TextMap = std::map<std::string, Value, std::less<>>;

// A JSON value; objects keep their keys in byte order.
using ScopeValue = nlohmann::json;

// Names a command scope.
using ScopeKey = std::uint64_t;

// The command text exactly as a page sends it: "plugin:" + plugin + "|" +
// command for a plugin command, the bare name for an application command.
using CommandKey = std::string;

// "plugin:window|title" from "window" and "title".
CommandKey commandKey(std::string_view plugin, std::string_view commandName);

// The plugin name under which a page calls a manifest's commands: the name
// without a leading "core:" ("core:window" -> "window", "opener" unchanged).
std::string_view pluginName(std::string_view manifestName);

struct PermissionSet {
  std::string identifier;
  std::string description;
  // In stored order. "core:app:default" names the default set of "core:app".
  std::vector<std::string> permissionIds;

  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commandsAllow;
  std::vector<std::string> commandsDeny;
  std::optional<std::vector<ScopeValue>> scopeAllow;
  std::optional<std::vector<ScopeValue>> scopeDeny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> revision;

  friend bool operator==(const PermissionEntry&, const PermissionEntry&) = default;
};

struct PermissionManifest {
  std::optional<PermissionSet> defaultSet;
  TextMap<PermissionEntry> permissions;  // keyed by each entry's identifier
  TextMap<PermissionSet> permissionSets;
  std::optional<ScopeValue> attachedJson;

  friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};

struct ResolvedScope {
  std::vector<ScopeValue> allowed;
  std::vector<ScopeValue> denied;

  friend bool operator==(const ResolvedScope&, const ResolvedScope&) = default;
};

// Decoded forms of scopes, made on first request and handed out afterwards.
// One object per decoded type and scope name; a command's cache serves one
// scope and uses the empty name, the global cache serves every plugin and
// uses the plugin's name, so two plugins never share a decoded object.
class ScopeCache {
 public:
  ScopeCache() = default;
  ScopeCache(const ScopeCache&) = delete;
  ScopeCache& operator=(const ScopeCache&) = delete;
  ScopeCache(ScopeCache&& other) noexcept;
  ScopeCache& operator=(ScopeCache&& other) noexcept;
  ~ScopeCache() = default;

  // The object of type T stored under `scopeName`, made by `decode()` (which
  // returns a T) the first time it is asked for.
  template <class T, class Decode>
  std::shared_ptr<const T> get(std::string_view scopeName, Decode&& decode) const {
    std::lock_guard lock(mutex_);
    auto [slot, inserted] =
        objects_.try_emplace(Key{std::string(scopeName), std::type_index(typeid(T))});
    if (inserted) slot->second = std::make_shared<const T>(std::forward<Decode>(decode)());
    return std::static_pointer_cast<const T>(slot->second);
  }

  std::size_t size() const;

  // Equal when the same decoded forms have been made.
  friend bool operator==(const ScopeCache& a, const ScopeCache& b);

 private:
  using Key = std::pair<std::string, std::type_index>;

  mutable std::mutex mutex_;
  mutable std::map<Key, std::shared_ptr<const void>> objects_;
};

// A grant for pages the shell serves itself.
struct LocalContext {
  friend bool operator==(const LocalContext&, const LocalContext&) = default;
};

// A grant for remote pages whose URL the pattern accepts. The pattern is a
// glob over the page's whole URL text ("*" runs across "/"), compiled once
// and shared by the copies of the grant.
struct RemoteContext {
  std::string urlPattern;
  std::shared_ptr<const glob::Pattern> compiled;

  static std::expected<RemoteContext, glob::Error> make(std::string_view urlPattern);
  bool accepts(std::string_view url) const;

  friend bool operator==(const RemoteContext& a, const RemoteContext& b) {
    return a.urlPattern == b.urlPattern;
  }
};

using GrantContext = std::variant<LocalContext, RemoteContext>;

struct CommandGrant {
  std::optional<ScopeKey> scopeId;
  std::vector<glob::Pattern> windowPatterns;   // against the calling window's label
  std::vector<glob::Pattern> webviewPatterns;  // against the calling web view's label
  GrantContext grantContext;

  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Where the page that sends a command comes from.
struct LocalOrigin {
  friend bool operator==(const LocalOrigin&, const LocalOrigin&) = default;
};
struct RemoteOrigin {
  std::string url;
  friend bool operator==(const RemoteOrigin&, const RemoteOrigin&) = default;
};
using Origin = std::variant<LocalOrigin, RemoteOrigin>;

// A local context matches local pages only; a remote one matches remote pages
// whose URL it accepts.
bool contextMatches(const GrantContext& context, const Origin& origin);

struct PermissionTable {
  TextMap<PermissionManifest> manifests;
  TextMap<std::vector<CommandGrant>> allowedCommands;
  TextMap<std::vector<CommandGrant>> deniedCommands;
  std::map<ScopeKey, ResolvedScope> commandScopes;
  TextMap<ResolvedScope> globalScopes;               // keyed by plugin name
  std::map<ScopeKey, ScopeCache> commandScopeCache;  // exactly the keys of commandScopes
  ScopeCache globalScopeCache;
  // When true, application commands from local pages must pass the table too.
  bool checkAppCommands = false;

  // The grants that admit `command` from a page of `origin` in the given
  // window and web view, copied in list order; nothing when a denial matches
  // the origin, when no list is stored, or when no grant admits the call.
  std::optional<std::vector<CommandGrant>> resolve(std::string_view command,
                                                   std::string_view windowLabel,
                                                   std::string_view webviewLabel,
                                                   const Origin& origin) const;

  const ResolvedScope* commandScope(ScopeKey key) const;
  const ResolvedScope* globalScope(std::string_view plugin) const;

  // The scope under `key` (or the plugin's global scope) decoded into a T by
  // `decode(const ResolvedScope&)`, once; nullptr when there is no such scope.
  template <class T, class Decode>
  std::shared_ptr<const T> decodedCommandScope(ScopeKey key, Decode&& decode) const {
    const ResolvedScope* scope = commandScope(key);
    const auto cache = commandScopeCache.find(key);
    if (scope == nullptr || cache == commandScopeCache.end()) return nullptr;
    return cache->second.get<T>("", [&] { return std::forward<Decode>(decode)(*scope); });
  }
  template <class T, class Decode>
  std::shared_ptr<const T> decodedGlobalScope(std::string_view plugin, Decode&& decode) const {
    const ResolvedScope* scope = globalScope(plugin);
    if (scope == nullptr) return nullptr;
    return globalScopeCache.get<T>(plugin, [&] { return std::forward<Decode>(decode)(*scope); });
  }

  friend bool operator==(const PermissionTable&, const PermissionTable&) = default;
};

// The finished table from its manifests and allowed grants: no denials, no
// scopes, empty caches, application commands unchecked.
PermissionTable assemblePermissionTable(TextMap<PermissionManifest> manifests,
                                        TextMap<std::vector<CommandGrant>> allowedCommands);

// The whole table as JSON, the same text for equal tables. Absent values are
// left out; empty ones are written. Patterns appear as their source text.
nlohmann::json toJson(const PermissionTable& table);

}  // namespace vaelt::config
