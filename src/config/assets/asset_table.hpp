// The frontend files compiled into the program: each stored brotli-compressed
// under its path key ("/index.html": a leading "/", "/" between components, no
// trailing "/", compared byte for byte), found through a perfect-hash map,
// with the content-security hashes of the pages' scripts and styles.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/assets/perfect_hash.hpp"

namespace vaelt::desktop {
class ShellHandle;
}

namespace vaelt::config {

enum class ScriptHashKind { kScript, kStyle };

// A content-security hash; the shell files it under script or style sources
// by its kind.
struct ScriptHash {
  ScriptHashKind kind = ScriptHashKind::kScript;
  std::string_view hash;

  friend bool operator==(const ScriptHash&, const ScriptHash&) = default;
};

// Bytes in compiled-in storage that lives as long as the process.
using StaticBytes = std::span<const std::uint8_t>;

struct AssetEntry {
  std::string_view key;
  StaticBytes bytes;
};

using AssetFileMap = PerfectHashMap<StaticBytes>;
using PageScriptHashMap = PerfectHashMap<std::span<const ScriptHash>>;

// How the shell reaches the program's files.
class AssetSource {
 public:
  virtual ~AssetSource() = default;

  // Called once by the shell when it takes the source.
  virtual void setup(const desktop::ShellHandle& shell) = 0;
  // The file under `key`, decompressed into a new buffer; nothing when the
  // key is unknown or its stored bytes do not decompress.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every file in entry order, its bytes as stored (compressed); the views
  // borrow from the source.
  virtual std::vector<AssetEntry> iterate() const = 0;
  // The hashes for every page, then those for `pageKey`.
  virtual std::vector<ScriptHash> scriptHashes(std::string_view pageKey) const = 0;

 protected:
  AssetSource() = default;
  AssetSource(const AssetSource&) = default;
  AssetSource& operator=(const AssetSource&) = default;
};

// A value made of views of compiled-in data only: building or copying it
// allocates nothing.
class AssetTable final : public AssetSource {
 public:
  constexpr AssetTable(AssetFileMap files, std::span<const ScriptHash> globalScriptHashes,
                       PageScriptHashMap pageScriptHashes)
      : files_(files),
        globalScriptHashes_(globalScriptHashes),
        pageScriptHashes_(pageScriptHashes) {}

  const AssetFileMap& files() const { return files_; }
  std::span<const ScriptHash> globalScriptHashes() const { return globalScriptHashes_; }
  const PageScriptHashMap& pageScriptHashes() const { return pageScriptHashes_; }

  void setup(const desktop::ShellHandle& shell) override;
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::vector<AssetEntry> iterate() const override;
  std::vector<ScriptHash> scriptHashes(std::string_view pageKey) const override;

 private:
  AssetFileMap files_;
  std::span<const ScriptHash> globalScriptHashes_;
  PageScriptHashMap pageScriptHashes_;
};

// The table made from the frontend folder when the program was built.
AssetTable compiledAssetTable();

// Decompresses one complete brotli stream (RFC 7932); nothing when the
// stream is damaged, cut short or followed by further bytes.
std::optional<std::vector<std::uint8_t>> decompressBrotli(std::span<const std::uint8_t> stored);

// A stable description for dumps: every file in entry order with its stored
// and decompressed lengths and the script hashes of its page.
nlohmann::json toJson(const AssetSource& assets);

}  // namespace vaelt::config
