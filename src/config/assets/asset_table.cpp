/*
 * Implements the compiled-in AssetSource. Lookups go through the perfect-hash map and decompress
 * on each call, iteration hands out the stored compressed views, and script hashes join the global
 * list with the page's own. toJson walks iterate and calls get for each file, so a dump
 * decompresses every file.
 */
#include "config/assets/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace vaelt::config {

// The table needs nothing from the shell, so setup does nothing.
void AssetTable::setup(const desktop::ShellHandle& /*shell*/) {}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const StaticBytes* stored = files_.find(key);
  if (stored == nullptr) return std::nullopt;
  // A fresh buffer is decompressed on each call; nothing is cached.
  return decompressBrotli(*stored);
}

std::vector<AssetEntry> AssetTable::iterate() const {
  std::vector<AssetEntry> entries;
  entries.reserve(files_.entries.size());
  for (const auto& entry : files_.entries) entries.push_back({entry.key, entry.value});
  return entries;
}

std::vector<ScriptHash> AssetTable::scriptHashes(std::string_view pageKey) const {
  // Global hashes come first, then the page's own; a page with no entry gets just the global list.
  std::vector<ScriptHash> hashes(globalScriptHashes_.begin(), globalScriptHashes_.end());
  if (const auto* page = pageScriptHashes_.find(pageKey)) {
    hashes.insert(hashes.end(), page->begin(), page->end());
  }
  return hashes;
}

std::optional<std::vector<std::uint8_t>> decompressBrotli(std::span<const std::uint8_t> stored) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  // The stored size is only a starting capacity; output grows past it through the 4096-byte
  // buffer.
  out.reserve(stored.size());
  std::size_t availableIn = stored.size();
  const std::uint8_t* nextIn = stored.data();
  std::uint8_t buffer[4096];
  while (true) {
    std::size_t availableOut = sizeof buffer;
    std::uint8_t* nextOut = buffer;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    // Whatever the decoder wrote is kept before the result is examined, because a
    // NEEDS_MORE_OUTPUT round fills the buffer and those bytes must not be lost.
    out.insert(out.end(), buffer, nextOut);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes left over after a complete stream count as failure.
        if (availableIn != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream was cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    // Any result outside the four enumerated ones also yields nothing.
    return std::nullopt;
  }
}

nlohmann::json toJson(const AssetSource& assets) {
  auto files = nlohmann::json::array();
  for (const AssetEntry& entry : assets.iterate()) {
    const auto contents = assets.get(entry.key);
    auto hashes = nlohmann::json::array();
    for (const ScriptHash& hash : assets.scriptHashes(entry.key)) {
      hashes.push_back({{"kind", hash.kind == ScriptHashKind::kScript ? "script" : "style"},
                        {"hash", hash.hash}});
    }
    files.push_back({{"path", entry.key},
                     {"storedLength", entry.bytes.size()},
                     {"length", contents ? nlohmann::json(contents->size()) : nlohmann::json()},
                     {"scriptHashes", std::move(hashes)}});
  }
  return {{"files", std::move(files)}};
}

}  // namespace vaelt::config
