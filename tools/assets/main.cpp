// vaelt-asset-gen FRONTEND_FOLDER OUTPUT_FILE [FUNCTION]
// Writes the asset table's source, defining vaelt::config::FUNCTION()
// (compiledAssetTable by default); any failure stops the build with a
// message and a non-zero status.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/assets/asset_generator.hpp"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "vaelt-asset-gen: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    return fail("usage: vaelt-asset-gen FRONTEND_FOLDER OUTPUT_FILE [FUNCTION]");
  }
  const std::filesystem::path output = argv[2];

  const auto files = vaelt::assetgen::readFrontend(argv[1]);
  if (!files) return fail(files.error());
  const auto source =
      vaelt::assetgen::assetTableSource(*files, argc == 4 ? argv[3] : "compiledAssetTable");
  if (!source) return fail(source.error());

  // Written beside the target and renamed over it, so an interrupted build
  // never leaves half a table behind.
  std::filesystem::path partial = output;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << *source;
    out.close();
    if (!out) return fail("cannot write " + partial.string());
  }
  std::error_code error;
  std::filesystem::rename(partial, output, error);
  if (error) return fail("cannot write " + output.string() + ": " + error.message());
  return 0;
}
