// Reads the #include lines of every source file under src/ and tools/ and
// fails, with the file and line, where a folder reaches a layer above it or a
// toolkit header appears outside src/desktop/gtk. The build would not notice:
// the compiler finds every project header from every folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"

namespace {

// The layers, top to bottom. Each names the layer directly beneath it; a file
// may include its own layer and every layer beneath. The libraries of src/lib
// are the floor: they know nothing of the program, so they include only each
// other. The build-time generators of tools/ stand beside the program and
// reach down into the configuration only.
struct Layer {
  std::string_view folder;
  std::string_view beneath;  // empty: the floor
};
constexpr std::array<Layer, 8> kLayers{{
    {"src/main", "src/shell"},
    {"src/shell", "src/update"},
    {"src/update", "src/desktop"},
    {"src/desktop", "src/runtime"},
    {"src/runtime", "src/config"},
    {"tools", "src/config"},
    {"src/config", "src/lib"},
    {"src/lib", ""},
}};

// Headers the build generates, by the layer they belong to: the compiled-in
// settings and embedded files are the program's configuration.
struct Generated {
  std::string_view prefix;
  std::string_view layer;
};
constexpr std::array<Generated, 2> kGenerated{{
    {"build_settings.hpp", "src/config"},
    {"embedded/", "src/config"},
}};

// The only folder that may see the GUI toolkit and web engine, and their
// headers (a prefix ending in '/' names a folder of them).
constexpr std::string_view kToolkitFolder = "src/desktop/gtk";
constexpr std::array<std::string_view, 18> kToolkitHeaders{
    "gtk/",      "gdk/",     "gdk-pixbuf/", "webkit2/",      "webkit/",  "JavaScriptCore/",
    "jsc/",      "glib.h",   "glib/",       "glib-object.h", "gobject/", "gio/",
    "gmodule.h", "libsoup/", "cairo.h",     "cairo/",        "pango/",   "atk/",
};

bool inFolder(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

const Layer* layerNamed(std::string_view folder) {
  const auto found = std::ranges::find(kLayers, folder, &Layer::folder);
  return found == kLayers.end() ? nullptr : &*found;
}

// The layer a repository path lies in.
const Layer* layerOfFile(std::string_view path) {
  const auto found = std::ranges::find_if(
      kLayers, [path](const Layer& layer) { return inFolder(path, layer.folder); });
  return found == kLayers.end() ? nullptr : &*found;
}

// The layer an included header belongs to: a project header is named from
// src/ ("lib/url/url.hpp") or from the repository's root ("tools/...").
const Layer* layerOfHeader(std::string_view header) {
  for (const Generated& generated : kGenerated) {
    if (header.starts_with(generated.prefix)) return layerNamed(generated.layer);
  }
  if (header.starts_with("tools/")) return layerNamed("tools");
  for (const Layer& layer : kLayers) {
    const std::string_view name = layer.folder.substr(layer.folder.find('/') + 1);
    if (layer.folder.starts_with("src/") && inFolder(header, name)) return &layer;
  }
  return nullptr;
}

bool mayInclude(const Layer& from, const Layer& to) {
  for (const Layer* layer = &from; layer != nullptr; layer = layerNamed(layer->beneath)) {
    if (layer == &to) return true;
  }
  return false;
}

bool isToolkitHeader(std::string_view header) {
  return std::ranges::any_of(kToolkitHeaders, [header](std::string_view toolkit) {
    return toolkit.ends_with('/') ? header.starts_with(toolkit) : header == toolkit;
  });
}

// Why `file` may not include `header` (written between `delimiter` and its
// partner), or nothing when it may.
std::optional<std::string> verdict(std::string_view file, char delimiter, std::string_view header) {
  const Layer* from = layerOfFile(file);
  if (from == nullptr) return "the file lies in no layer";
  const bool inToolkitFolder = inFolder(file, kToolkitFolder);
  if (isToolkitHeader(header)) {
    if (inToolkitFolder) return std::nullopt;
    return "a toolkit header outside " + std::string(kToolkitFolder);
  }
  const Layer* to = layerOfHeader(header);
  if (to == nullptr) {
    // Angle brackets name the system's and other libraries' headers.
    if (delimiter == '<') return std::nullopt;
    return std::string("a header of no layer");
  }
  // The toolkit folder's own headers carry the toolkit's with them.
  if (inFolder("src/" + std::string(header), kToolkitFolder) && !inToolkitFolder) {
    return "a header of " + std::string(kToolkitFolder) + " outside it";
  }
  if (!mayInclude(*from, *to)) {
    return std::string(from->folder) + " may not include " + std::string(to->folder);
  }
  return std::nullopt;
}

struct Include {
  char delimiter;
  std::string_view header;
};

// The header an #include line names, or nothing for any other line.
std::optional<Include> includeOn(std::string_view line) {
  const auto skipBlanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  if (!line.starts_with('#')) return std::nullopt;
  line.remove_prefix(1);
  skipBlanks();
  if (!line.starts_with("include")) return std::nullopt;
  line.remove_prefix(std::string_view("include").size());
  skipBlanks();
  if (line.empty() || (line.front() != '"' && line.front() != '<')) return std::nullopt;
  const char delimiter = line.front();
  const auto close = line.find(delimiter == '<' ? '>' : '"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return Include{delimiter, line.substr(1, close - 1)};
}

struct Case {
  std::string_view file;
  std::string_view line;
  bool allowed;
};

TEST(IncludeLayers, JudgesEachDirection) {
  static constexpr std::array<Case, 33> kCases{{
      // Down the chain, and within a layer.
      {"src/main/program.cpp", R"(#include "shell/setup.hpp")", true},
      {"src/main/program.cpp", R"(#include "lib/io/error_line.hpp")", true},
      {"src/shell/setup.cpp", R"(#include "update/update_offer.hpp")", true},
      {"src/update/install.hpp", R"(#include "desktop/shell_error.hpp")", true},
      {"src/desktop/app.hpp", R"(#include "config/app_config.hpp")", true},
      {"src/desktop/failure.hpp", R"(#include "runtime/report.hpp")", true},
      {"src/runtime/thread.cpp", R"(#include "lib/io/os_error.hpp")", true},
      {"src/config/app_config.hpp", R"(#include "lib/url/url.hpp")", true},
      {"src/lib/url/url.cpp", R"(#include "lib/utf8/utf8.hpp")", true},
      {"src/shell/navigation.hpp", R"(  #  include "shell/tenant_store.hpp" // spaced)", true},
      // Up the chain.
      {"src/shell/setup.cpp", R"(#include "main/program.hpp")", false},
      {"src/update/install.hpp", R"(#include "shell/setup.hpp")", false},
      {"src/runtime/runtime.cpp", R"(#include "update/install.hpp")", false},
      {"src/runtime/runtime.cpp", R"(#include "desktop/failure.hpp")", false},
      {"src/config/app_context.cpp", R"(#include "desktop/app.hpp")", false},
      {"src/lib/json/json.cpp", R"(#include "config/app_config.hpp")", false},
      {"src/lib/url/url.hpp", R"(#include <desktop/app.hpp>)", false},
      // Generated headers belong to the configuration.
      {"src/config/app_context.cpp", R"(#include "build_settings.hpp")", true},
      {"src/shell/page_script.cpp", R"(#include "embedded/script.hpp")", true},
      {"src/lib/io/file.cpp", R"(#include "build_settings.hpp")", false},
      // The generators beside the program.
      {"tools/assets/asset_generator.hpp", R"(#include "config/assets/perfect_hash.hpp")", true},
      {"tools/assets/main.cpp", R"(#include "tools/assets/asset_generator.hpp")", true},
      {"tools/assets/main.cpp", R"(#include "desktop/app.hpp")", false},
      {"src/main/main.cpp", R"(#include "tools/assets/asset_generator.hpp")", false},
      // The toolkit.
      {"src/desktop/gtk/shell.cpp", "#include <gtk/gtk.h>", true},
      {"src/desktop/gtk/bridge.cpp", "#include <webkit2/webkit2.h>", true},
      {"src/desktop/gtk/shell.cpp", R"(#include "desktop/gtk/shell_state.hpp")", true},
      {"src/runtime/runtime.cpp", "#include <glib.h>", false},
      {"src/lib/http/client.cpp", "#include <libsoup/soup.h>", false},
      {"src/runtime/runtime.cpp", R"(#include "desktop/gtk/shell_state.hpp")", false},
      // Headers from elsewhere, and files outside every layer.
      {"src/lib/json/json.hpp", "#include <nlohmann/json.hpp>", true},
      {"src/lib/url/url.cpp", R"(#include "url.hpp")", false},
      {"src/extra/thing.cpp", "#include <string>", false},
  }};
  for (const Case& c : kCases) {
    const auto include = includeOn(c.line);
    ASSERT_TRUE(include.has_value()) << c.line;
    const auto why = verdict(c.file, include->delimiter, include->header);
    EXPECT_EQ(!why.has_value(), c.allowed) << c.file << ": " << c.line << ": " << why.value_or("");
  }
}

TEST(IncludeLayers, ReadsOnlyIncludeLines) {
  for (const std::string_view line :
       {"// #include \"main/program.hpp\"", "\"#include \\\"config/x.hpp\\\"\\n\"",
        "#define include", "#include", "#include MACRO", "#include \"unclosed"}) {
    EXPECT_FALSE(includeOn(line).has_value()) << line;
  }
}

TEST(IncludeLayers, HoldInTheSourceTree) {
  const std::filesystem::path root = VAELT_SOURCE_DIR;
  std::vector<std::filesystem::path> files;
  for (const char* top : {"src", "tools"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / top)) {
      static constexpr std::array<std::string_view, 6> kSourceEndings = {".cpp", ".hpp", ".h",
                                                                         ".c",   ".cc",  ".inc"};
      const std::string ending = entry.path().extension().string();
      if (entry.is_regular_file() &&
          std::ranges::find(kSourceEndings, ending) != kSourceEndings.end()) {
        files.push_back(entry.path().lexically_relative(root));
      }
    }
  }
  std::ranges::sort(files);

  std::vector<std::string_view> layersRead;
  std::string failures;
  for (const auto& file : files) {
    const std::string name = file.generic_string();
    if (const Layer* layer = layerOfFile(name)) layersRead.push_back(layer->folder);
    const std::string text = vaelt::testing_support::readFile(root / file);
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size(); ++lineNumber) {
      const auto end = std::min(text.find('\n', start), text.size());
      const std::string_view line = std::string_view(text).substr(start, end - start);
      start = end + 1;
      const auto include = includeOn(line);
      if (!include) continue;
      if (const auto why = verdict(name, include->delimiter, include->header)) {
        failures += name + ":" + std::to_string(lineNumber + 1) + ": " + std::string(line) + ": " +
                    *why + "\n";
      }
    }
  }
  EXPECT_EQ(failures, "");
  // Every layer was read, so a moved folder cannot pass unseen.
  for (const Layer& layer : kLayers) {
    EXPECT_NE(std::ranges::find(layersRead, layer.folder), layersRead.end()) << layer.folder;
  }
}

}  // namespace
