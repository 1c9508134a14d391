#include "tools/assets/asset_generator.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "lib/text/ascii.hpp"

namespace vaelt::assetgen {
namespace {

// Quality 9 comes within a few bytes of the slowest setting at a fraction of
// its time, which matters once the folder holds more than one small page.
constexpr int kQuality = 9;
constexpr int kWindowBits = 22;

std::expected<std::vector<std::uint8_t>, std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return bytes;
}

// A C++ string literal that holds exactly these bytes: everything but plain
// printable ASCII is written as a three-digit octal escape, which cannot run
// into the next character.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  return out + "\"";
}

std::string byteArray(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
    out += (i % 12 == 0) ? "\n    " : " ";
    out += hex;
  }
  return out;
}

std::string hashKeyLiteral(std::uint64_t key) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llxULL", static_cast<unsigned long long>(key));
  return text;
}

}  // namespace

std::expected<std::vector<FrontendFile>, std::string> readFrontend(
    const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return std::unexpected("the frontend folder " + folder.string() +
                           " is missing or not a folder");
  }
  std::vector<FrontendFile> files;
  std::filesystem::recursive_directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    auto contents = readFile(it->path());
    if (!contents) return std::unexpected(contents.error());
    files.push_back(
        {"/" + it->path().lexically_relative(folder).generic_string(), std::move(*contents)});
  }
  if (error) return std::unexpected("cannot list " + folder.string() + ": " + error.message());
  std::ranges::sort(files, {}, &FrontendFile::key);
  return files;
}

std::expected<std::vector<std::uint8_t>, std::string> compressBrotli(
    std::span<const std::uint8_t> contents) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(contents.size()));
  std::size_t size = out.size();
  if (out.empty() || !BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC,
                                            contents.size(), contents.data(), &size, out.data())) {
    return std::unexpected("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::expected<std::string, std::string> assetTableSource(std::span<const FrontendFile> files,
                                                         std::string_view function, int maxTries) {
  const bool identifier = !function.empty() && !text::isAsciiDigit(function[0]) &&
                          std::ranges::all_of(function, [](char c) {
                            return text::isAsciiAlphanumeric(c) || c == '_';
                          });
  if (!identifier) return std::unexpected("not a function name: " + std::string(function));

  std::vector<std::string_view> keys;
  for (const auto& file : files) keys.push_back(file.key);
  const auto fileLayout = config::buildPerfectHash(keys, maxTries);
  if (!fileLayout) return std::unexpected(fileLayout.error());
  // No page carries script hashes of its own.
  const auto pageLayout = config::buildPerfectHash({}, maxTries);
  if (!pageLayout) return std::unexpected(pageLayout.error());

  std::string out =
      "// Generated from the frontend folder when the program is built; do not edit.\n"
      "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      "#include \"config/assets/asset_table.hpp\"\n\n"
      "namespace vaelt::config {\nnamespace {\n";

  std::string entries;
  for (std::size_t entry = 0; entry < fileLayout->slots.size(); ++entry) {
    const FrontendFile& file = files[fileLayout->slots[entry]];
    const auto stored = compressBrotli(file.contents);
    if (!stored) return std::unexpected(file.key + ": " + stored.error());
    const std::string name = "kFile" + std::to_string(entry);
    out += "\n// " + std::to_string(file.contents.size()) + " bytes before compression\n";
    out += "constexpr std::uint8_t " + name + "[] = {" + byteArray(*stored) + "\n};\n";
    entries += "    {std::string_view{" + literal(file.key) + ", " +
               std::to_string(file.key.size()) + "}, " + name + "},\n";
  }

  std::string fileMap = "AssetFileMap{" + hashKeyLiteral(fileLayout->hashKey);
  if (files.empty()) {
    fileMap += ", {}, {}}";
  } else {
    out += "\nconstexpr Displacement kFileDisplacements[] = {";
    for (const auto& d : fileLayout->displacements) {
      out += "\n    {" + std::to_string(d.d1) + "U, " + std::to_string(d.d2) + "U},";
    }
    out +=
        "\n};\n\nconstexpr PerfectHashEntry<StaticBytes> kFileEntries[] = {\n" + entries + "};\n";
    fileMap += ", kFileDisplacements, kFileEntries}";
  }

  out += "\n}  // namespace\n\nAssetTable " + std::string(function) + "() {\n  return AssetTable(" +
         fileMap + ", {},\n                    PageScriptHashMap{" +
         hashKeyLiteral(pageLayout->hashKey) + ", {}, {}});\n}\n\n}  // namespace vaelt::config\n";
  return out;
}

}  // namespace vaelt::assetgen
