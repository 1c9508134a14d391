/*
 * Tests AssetTable with the compiled table built into the program and with small tables assembled
 * in the test. OwnedMap builds a perfect-hash layout over keys and values owned by the test, and
 * exposes it as a PerfectHashMap whose entries view those values. tableOf wraps such a file map in
 * a table with no script hashes. The tests cover exact-key lookup, the stored layout and
 * compressed bytes, and the JSON description. They also cover the rejection of damaged Brotli
 * streams, the decompression of large and empty files, and how global and per-page script hashes
 * combine.
 */
#include "config/assets/asset_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "config/assets/perfect_hash_builder.hpp"
#include "tools/assets/asset_generator.hpp"

namespace vaelt::config {
namespace {

constexpr std::string_view kLoadingPage =
    "<!doctype html>\r\n"
    "<meta charset=\"utf-8\" />\r\n"
    "<title>Vaelt</title>\r\n"
    "<p>Vaelt を読み込んでいます…</p>\r\n";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A perfect-hash map over values owned by the test.
template <typename V>
class OwnedMap {
 public:
  // items_ is filled before any view is taken and is never changed afterwards, so each span in
  // entries_ points into storage that stays put while the object lives.
  explicit OwnedMap(std::vector<std::pair<std::string, V>> items) : items_(std::move(items)) {
    std::vector<std::string_view> keys;
    for (const auto& item : items_) keys.push_back(item.first);
    // value() throws when the builder reports an error, such as a repeated key, and that throw
    // fails the test.
    layout_ = buildPerfectHash(keys).value();
    // For each entry position, layout_.slots gives the index of the item stored there, so entries_
    // follows table order rather than input order.
    for (const std::size_t slot : layout_.slots) {
      entries_.push_back({items_[slot].first, view(items_[slot].second)});
    }
  }

  using View = decltype(std::span(std::declval<const V&>()));
  PerfectHashMap<View> map() const { return {layout_.hashKey, layout_.displacements, entries_}; }

 private:
  static View view(const V& value) { return std::span(value); }

  std::vector<std::pair<std::string, V>> items_;
  PerfectHashLayout layout_;
  std::vector<PerfectHashEntry<View>> entries_;
};

using OwnedFiles = OwnedMap<std::vector<std::uint8_t>>;

// The global script list and the page-hash map are empty, so only file lookups are exercised.
AssetTable tableOf(const OwnedFiles& files) {
  return AssetTable(files.map(), {}, PageScriptHashMap{});
}

TEST(CompiledAssetTable, ServesTheLoadingPageUnderItsExactKeyOnly) {
  const AssetTable table = compiledAssetTable();
  const auto page = table.get("/index.html");
  ASSERT_TRUE(page.has_value());
  // The size is checked on its own first, so a failure shows whether the length or the contents
  // differ.
  EXPECT_EQ(page->size(), 110U);
  EXPECT_EQ(*page, bytes(kLoadingPage));

  // The committed page is the one compiled in, byte for byte.
  std::ifstream file(VAELT_SOURCE_DIR "/web/index.html", std::ios::binary);
  EXPECT_EQ(*page, (std::vector<std::uint8_t>{std::istreambuf_iterator<char>(file),
                                              std::istreambuf_iterator<char>()}));

  // get takes the key exactly. It does not add a missing slash, fold case, or strip a trailing
  // slash or space, and neither "/" nor "" reaches the page; that resolution is left to
  // resolveAssetPath.
  for (const char* key : {"index.html", "/INDEX.HTML", "/Index.html", "/index.htm", "/index.html/",
                          "/index.html ", "/", ""}) {
    EXPECT_FALSE(table.get(key).has_value()) << key;
  }
}

TEST(CompiledAssetTable, PlacesTheOneFileUnderTheTablesKey) {
  const AssetTable table = compiledAssetTable();
  // The files map and the page-hash map share one hash key.
  EXPECT_EQ(table.files().hashKey, 0xe207de9eb6020399ULL);
  EXPECT_EQ(table.pageScriptHashes().hashKey, 0xe207de9eb6020399ULL);
  ASSERT_EQ(table.files().displacements.size(), 1U);
  // One key needs one displacement, which matches the builder's rule of one displacement per five
  // keys, rounded up.
  EXPECT_EQ(table.files().displacements[0], (Displacement{0, 0}));
  ASSERT_EQ(table.files().entries.size(), 1U);
  EXPECT_EQ(table.files().entries[0].key, "/index.html");
}

TEST(CompiledAssetTable, IteratesOverTheStoredCompressedBytes) {
  const AssetTable table = compiledAssetTable();
  const auto entries = table.iterate();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].key, "/index.html");
  // The stored bytes are compressed, so they are shorter than the page, and they decode back to it
  // exactly.
  EXPECT_LT(entries[0].bytes.size(), kLoadingPage.size());
  EXPECT_EQ(decompressBrotli(entries[0].bytes), bytes(kLoadingPage));
}

TEST(CompiledAssetTable, CarriesNoScriptHashes) {
  const AssetTable table = compiledAssetTable();
  EXPECT_TRUE(table.globalScriptHashes().empty());
  EXPECT_TRUE(table.pageScriptHashes().displacements.empty());
  EXPECT_TRUE(table.scriptHashes("/index.html").empty());
}

TEST(CompiledAssetTable, DumpsTheSameDescriptionEveryTime) {
  const AssetTable table = compiledAssetTable();
  // storedLength is read from the table itself rather than fixed, while length is the decompressed
  // size of the page.
  const nlohmann::json expected = {{"files",
                                    {{{"path", "/index.html"},
                                      {"storedLength", table.iterate()[0].bytes.size()},
                                      {"length", 110},
                                      {"scriptHashes", nlohmann::json::array()}}}}};
  EXPECT_EQ(toJson(table), expected);
  // Two separately produced tables must dump to identical text, so the description's order is
  // stable.
  EXPECT_EQ(toJson(table).dump(), toJson(compiledAssetTable()).dump());
}

TEST(AssetTableGet, ADamagedStreamGivesNothing) {
  // The test works on a private copy of the stored stream, so each case can cut or extend it.
  const std::vector<std::uint8_t> stored(compiledAssetTable().iterate()[0].bytes.begin(),
                                         compiledAssetTable().iterate()[0].bytes.end());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Each case damages the stream: it is cut short, emptied, replaced by plain text, or followed by
  // one extra byte after a complete stream. get must give no value in every case rather than
  // partial output.
  const Case cases[] = {
      {"cut short by one byte", {stored.begin(), stored.end() - 1}},
      {"cut to half", {stored.begin(), stored.begin() + static_cast<long>(stored.size() / 2)}},
      {"empty", {}},
      {"not brotli at all", bytes("<!doctype html>")},
      {"followed by another byte",
       [&] {
         auto longer = stored;
         longer.push_back(0);
         return longer;
       }()},
  };
  for (const auto& c : cases) {
    const OwnedFiles files({{"/index.html", c.bytes}});
    EXPECT_FALSE(tableOf(files).get("/index.html").has_value()) << c.what;
  }
  // The unchanged copy still decodes, so the failures above come from the damage and not from
  // wrapping the bytes in an OwnedMap.
  const OwnedFiles intact({{"/index.html", stored}});
  EXPECT_EQ(tableOf(intact).get("/index.html"), bytes(kLoadingPage));
}

// Far larger than one pass of the decoder's output, and than the stored
// length the output buffer starts from.
TEST(AssetTableGet, DecompressesFilesOfAnySize) {
  std::vector<std::uint8_t> large;
  // Lines are appended until the text reaches at least 300,000 bytes; the uint32 product wraps, so
  // the numbers vary in length from line to line.
  for (std::uint32_t i = 0; large.size() < 300'000; ++i) {
    const std::string line = "line " + std::to_string(i * 2654435761U) + "\n";
    large.insert(large.end(), line.begin(), line.end());
  }
  // Both files are compressed with the generator's compressBrotli, and value() throws if
  // compression fails.
  const OwnedFiles files({{"/large.txt", assetgen::compressBrotli(large).value()},
                          {"/empty.txt", assetgen::compressBrotli({}).value()}});
  EXPECT_EQ(tableOf(files).get("/large.txt"), large);
  // An empty file must decode to an empty vector, not to no value.
  EXPECT_EQ(tableOf(files).get("/empty.txt"), std::vector<std::uint8_t>{});
}

TEST(AssetTableScriptHashes, GivesTheHashesForEveryPageThenThePagesOwn) {
  // Each hash pairs a kind, script or style, with its quoted source text.
  const std::vector<ScriptHash> global = {{ScriptHashKind::kScript, "'sha256-global'"}};
  const OwnedMap<std::vector<ScriptHash>> pages(
      {{"/a.html",
        {{ScriptHashKind::kStyle, "'sha256-a-style'"}, {ScriptHashKind::kScript, "'sha256-a'"}}},
       {"/b.html", {}}});
  // There are no files, so only the script-hash parts of the table are consulted.
  const AssetTable table(AssetFileMap{}, global, pages.map());

  // The result lists the global hashes first, then the page's own hashes in their stored order.
  EXPECT_EQ(table.scriptHashes("/a.html"),
            (std::vector<ScriptHash>{global[0],
                                     {ScriptHashKind::kStyle, "'sha256-a-style'"},
                                     {ScriptHashKind::kScript, "'sha256-a'"}}));
  EXPECT_EQ(table.scriptHashes("/b.html"), global);
  // A page stored with an empty list and a page absent from the map both get only the global
  // hashes.
  EXPECT_EQ(table.scriptHashes("/c.html"), global);
}

}  // namespace
}  // namespace vaelt::config
