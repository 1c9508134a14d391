/*
 * Converts a loaded AppContext into one JSON tree, and into indented text, covering the
 * configuration, package metadata, icons, permissions, assets and plugin scripts. Each section has
 * its own writer. Absent optional fields become null, enumerations become names through fixed
 * lookup arrays, and variants become either their plain value or a one-key object naming the
 * alternative. The window icon is drawn as rows of letters. dumpText can replace the build's entry
 * URL and update settings with placeholders, so the text does not carry those build values.
 */
#include "config/context_dump.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "build_settings.hpp"

namespace vaelt::config {
namespace {

using json::Value;

// Gives JSON null for an empty optional, and otherwise the result of write applied to the held
// value; write may be a lambda or one of the plain functions below.
template <typename T, typename Write>
Value optional(const std::optional<T>& value, Write write) {
  return value ? write(*value) : Value(nullptr);
}

// These are plain non-template functions, so they can be passed by name as the write argument of
// optional.
Value text(const std::string& value) { return value; }
Value number(double value) { return value; }
Value flag(bool value) { return value; }
// generic_string writes '/' separators on every platform, so the same path dumps identically on
// every system.
Value path(const std::filesystem::path& value) { return value.generic_string(); }
// A URL is written as its serialised href text, not as the text it was parsed from.
Value address(const url::Url& value) { return std::string(value.href()); }

// Each element is converted by Value's own constructor, in the vector's order.
template <typename T>
Value list(const std::vector<T>& values) {
  Value out = Value::array();
  for (const auto& value : values) out.push_back(value);
  return out;
}

// A non-template wrapper is needed because a function template's name cannot be passed where its
// type must be deduced, as in optional(..., texts).
Value texts(const std::vector<std::string>& values) { return list(values); }

Value colour(const Color& c) {
  return {{"red", c.red}, {"green", c.green}, {"blue", c.blue}, {"alpha", c.alpha}};
}

// The variant becomes a one-key object named after its alternative. External and CustomProtocol
// URLs are written through href, and an App path is written with '/' separators.
Value windowUrl(const WindowUrl& url) {
  if (const auto* external = std::get_if<WindowUrl::External>(&url.kind)) {
    return {{"External", address(external->url)}};
  }
  if (const auto* custom = std::get_if<WindowUrl::CustomProtocol>(&url.kind)) {
    return {{"CustomProtocol", address(custom->url)}};
  }
  return {{"App", path(std::get<WindowUrl::App>(url.kind).path)}};
}

Value windowEffects(const WindowEffects& effects) {
  Value names = Value::array();
  for (const auto effect : effects.effects) names.push_back(effectName(effect));
  // The array is indexed by the enum's underlying value, so its order must follow the enumerators;
  // at() throws std::out_of_range for any value past the third.
  static constexpr std::array<const char*, 3> kStates = {"followsWindowActiveState", "active",
                                                         "inactive"};
  return {{"effects", names},
          {"state", optional(effects.state,
                             [](WindowEffectState s) {
                               return Value(kStates.at(static_cast<std::size_t>(s)));
                             })},
          {"radius", optional(effects.radius, number)},
          {"color", optional(effects.color, colour)}};
}

// Every field is written and absent optionals become null, so a dump shows default values as well
// as values that were set.
Value windowEntry(const WindowEntry& w) {
  Value out;
  out["label"] = w.label;
  out["create"] = w.create;
  out["url"] = windowUrl(w.url);
  out["userAgent"] = optional(w.userAgent, text);
  out["dragDropEnabled"] = w.dragDropEnabled;
  out["center"] = w.center;
  out["x"] = optional(w.x, number);
  out["y"] = optional(w.y, number);
  out["width"] = w.width;
  out["height"] = w.height;
  out["minWidth"] = optional(w.minWidth, number);
  out["minHeight"] = optional(w.minHeight, number);
  out["maxWidth"] = optional(w.maxWidth, number);
  out["maxHeight"] = optional(w.maxHeight, number);
  // A flag is written as true or false, and a margin as an object holding its width and height.
  out["preventOverflow"] = optional(w.preventOverflow, [](const PreventOverflow& p) {
    if (const auto* on = std::get_if<bool>(&p)) return Value(*on);
    const auto& margin = std::get<OverflowMargin>(p);
    return Value{{"width", margin.width}, {"height", margin.height}};
  });
  out["resizable"] = w.resizable;
  out["maximizable"] = w.maximizable;
  out["minimizable"] = w.minimizable;
  out["closable"] = w.closable;
  out["title"] = w.title;
  out["fullscreen"] = w.fullscreen;
  out["focus"] = w.focus;
  out["focusable"] = w.focusable;
  out["transparent"] = w.transparent;
  out["maximized"] = w.maximized;
  out["visible"] = w.visible;
  out["decorations"] = w.decorations;
  out["alwaysOnBottom"] = w.alwaysOnBottom;
  out["alwaysOnTop"] = w.alwaysOnTop;
  out["visibleOnAllWorkspaces"] = w.visibleOnAllWorkspaces;
  out["contentProtected"] = w.contentProtected;
  out["skipTaskbar"] = w.skipTaskbar;
  out["windowClassname"] = optional(w.windowClassname, text);
  // Only Theme::Dark gives "dark"; every other value is written as "light".
  out["theme"] =
      optional(w.theme, [](Theme t) { return Value(t == Theme::Dark ? "dark" : "light"); });
  static constexpr std::array<const char*, 3> kTitleBarStyles = {"visible", "transparent",
                                                                 "overlay"};
  // The same index rule as the other lookup arrays applies: titleBarStyle's underlying value picks
  // the name, and at() throws past the third.
  out["titleBarStyle"] = kTitleBarStyles.at(static_cast<std::size_t>(w.titleBarStyle));
  out["trafficLightPosition"] = optional(w.trafficLightPosition, [](const LogicalPosition& p) {
    return Value{{"x", p.x}, {"y", p.y}};
  });
  out["hiddenTitle"] = w.hiddenTitle;
  out["acceptFirstMouse"] = w.acceptFirstMouse;
  out["tabbingIdentifier"] = optional(w.tabbingIdentifier, text);
  out["additionalBrowserArgs"] = optional(w.additionalBrowserArgs, text);
  out["shadow"] = w.shadow;
  out["windowEffects"] = optional(w.windowEffects, windowEffects);
  out["incognito"] = w.incognito;
  out["parent"] = optional(w.parent, text);
  out["proxyUrl"] = optional(w.proxyUrl, address);
  out["zoomHotkeysEnabled"] = w.zoomHotkeysEnabled;
  out["browserExtensionsEnabled"] = w.browserExtensionsEnabled;
  out["useHttpsScheme"] = w.useHttpsScheme;
  out["devtools"] = optional(w.devtools, flag);
  out["backgroundColor"] = optional(w.backgroundColor, colour);
  static constexpr std::array<const char*, 3> kThrottling = {"disabled", "suspend", "throttle"};
  // The throttling value picks its name by index in the same way, and an unset value becomes null.
  out["backgroundThrottling"] = optional(w.backgroundThrottling, [](BackgroundThrottling b) {
    return Value(kThrottling.at(static_cast<std::size_t>(b)));
  });
  out["javascriptDisabled"] = w.javascriptDisabled;
  out["allowLinkPreview"] = w.allowLinkPreview;
  out["disableInputAccessoryView"] = w.disableInputAccessoryView;
  out["dataDirectory"] = optional(w.dataDirectory, path);
  // The identifier's bytes become an array of numbers, one per byte.
  out["dataStoreIdentifier"] = optional(w.dataStoreIdentifier, [](const auto& bytes) {
    Value identifier = Value::array();
    for (const auto byte : bytes) identifier.push_back(byte);
    return identifier;
  });
  // Any style other than Default is written as "fluentOverlay".
  out["scrollBarStyle"] = w.scrollBarStyle == ScrollBarStyle::Default ? "default" : "fluentOverlay";
  out["activityName"] = optional(w.activityName, text);
  out["createdByActivityName"] = optional(w.createdByActivityName, text);
  out["requestedBySceneIdentifier"] = optional(w.requestedBySceneIdentifier, text);
  out["generalAutofillEnabled"] = w.generalAutofillEnabled;
  return out;
}

// A policy given as one string stays a string. The directive form becomes an object that maps each
// directive to its sources, written as whichever alternative they hold.
Value policy(const ContentSecurityPolicy& p) {
  if (const auto* whole = std::get_if<std::string>(&p)) return *whole;
  Value out = Value::object();
  for (const auto& [directive, sources] : std::get<1>(p)) {
    out[directive] = std::visit([](const auto& s) { return Value(s); }, sources);
  }
  return out;
}

Value responseHeaders(const ResponseHeaders& headers) {
  Value out = Value::object();
  // Every name in kResponseHeaderNames appears, with null when the header is unset. values[i] is
  // read for the i-th name, so the two must stay in the same order.
  for (std::size_t i = 0; i < kResponseHeaderNames.size(); ++i) {
    out[std::string(kResponseHeaderNames[i])] = optional(
        headers.values[i],
        [](const HeaderValue& v) { return std::visit([](const auto& x) { return Value(x); }, v); });
  }
  return out;
}

Value buildCommand(const BuildCommand& command) {
  // A command given as one line stays a string; the record form keeps its script, its optional
  // working directory and its wait flag.
  if (const auto* line = std::get_if<std::string>(&command)) return *line;
  const auto& record = std::get<CommandRecord>(command);
  return {{"script", record.script},
          {"workingDirectory", optional(record.workingDirectory, path)},
          {"wait", record.wait}};
}

Value buildSettings(const BuildSettings& b) {
  Value frontend;
  // frontendDir holds a URL, a folder or a list of files, and each form is written as a one-key
  // object that names it, such as {"folder": "dist"}.
  if (const auto* where = std::get_if<url::Url>(&b.frontendDir)) {
    frontend = {{"url", address(*where)}};
  } else if (const auto* folder = std::get_if<std::filesystem::path>(&b.frontendDir)) {
    frontend = {{"folder", path(*folder)}};
  } else {
    Value files = Value::array();
    for (const auto& file : std::get<std::vector<std::filesystem::path>>(b.frontendDir)) {
      files.push_back(path(file));
    }
    frontend = {{"files", files}};
  }
  return {{"frontendDir", frontend},
          {"devServerUrl", optional(b.devServerUrl, address)},
          {"buildFeatures", texts(b.buildFeatures)},
          {"runnerArguments", optional(b.runnerArguments, texts)},
          {"preDevCommand", optional(b.preDevCommand, buildCommand)},
          {"preBuildCommand", optional(b.preBuildCommand, buildCommand)},
          {"prePackageCommand", optional(b.prePackageCommand, buildCommand)},
          {"preServeCommand", optional(b.preServeCommand, buildCommand)},
          {"trimCommandTable", b.trimCommandTable}};
}

Value bundleSettings(const BundleSettings& b) {
  Value out;
  out["bundleIcons"] = texts(b.bundleIcons);
  out["bundleSwitches"] = b.bundleSwitches;
  // Packaging kinds are written either as the word "all" or as the list of named kinds.
  out["packageKinds"] = std::holds_alternative<AllPackageKinds>(b.packageKinds)
                            ? Value("all")
                            : texts(std::get<std::vector<std::string>>(b.packageKinds));
  const auto& onLinux = b.linuxPackaging;
  out["linuxPackaging"] = {{"desktopTemplate", optional(onLinux.desktopTemplate, text)},
                           {"depends", texts(onLinux.depends)},
                           {"files", onLinux.files},
                           {"release", onLinux.release}};
  const auto& mac = b.macPackaging;
  out["macPackaging"] = {{"signingIdentity", optional(mac.signingIdentity, text)},
                         {"frameworks", texts(mac.frameworks)},
                         {"minimumSystemVersion", mac.minimumSystemVersion},
                         {"hardenedRuntime", mac.hardenedRuntime},
                         {"diskImageLayout", mac.diskImageLayout}};
  const auto& windows = b.windowsPackaging;
  // silent is read from whichever install alternative is held, and that alternative's name becomes
  // the key, such as {"download": {"silent": true}}.
  const bool download = std::holds_alternative<RuntimeDownload>(windows.runtimeInstall);
  const bool silent = download ? std::get<RuntimeDownload>(windows.runtimeInstall).silent
                               : std::get<RuntimeEmbedded>(windows.runtimeInstall).silent;
  out["windowsPackaging"] = {
      {"certificateThumbprint", optional(windows.certificateThumbprint, text)},
      {"timestampUrl", optional(windows.timestampUrl, text)},
      {"installerLanguageId",
       optional(windows.installerLanguageId, [](std::uint32_t id) { return Value(id); })},
      {"allowDowngrades", windows.allowDowngrades},
      {"perMachineInstall", windows.perMachineInstall},
      {"runtimeInstall", {{download ? "download" : "embedded", {{"silent", silent}}}}}};
  const auto& ios = b.iosPackaging;
  out["iosPackaging"] = {{"developmentTeam", optional(ios.developmentTeam, text)},
                         {"frameworks", texts(ios.frameworks)},
                         {"minimumSystemVersion", ios.minimumSystemVersion}};
  const auto& android = b.androidPackaging;
  out["androidPackaging"] = {
      {"minSdkVersion", android.minSdkVersion},
      {"versionCode", optional(android.versionCode, [](std::uint32_t v) { return Value(v); })},
      {"autoIncrementVersionCode", android.autoIncrementVersionCode}};
  out["publisher"] = optional(b.publisher, text);
  out["homepage"] = optional(b.homepage, text);
  out["copyright"] = optional(b.copyright, text);
  out["category"] = optional(b.category, text);
  out["shortDescription"] = optional(b.shortDescription, text);
  out["longDescription"] = optional(b.longDescription, text);
  out["license"] = optional(b.license, text);
  out["licenseFile"] = optional(b.licenseFile, text);
  out["executableName"] = optional(b.executableName, text);
  // Packaged resources are written as whichever alternative the variant holds.
  out["resources"] = optional(b.resources, [](const PackagedResources& r) {
    return std::visit([](const auto& x) { return Value(x); }, r);
  });
  out["externalBinaries"] = optional(b.externalBinaries, texts);
  // Each file association becomes an object, and its absent name, description or MIME type becomes
  // null.
  out["fileAssociations"] =
      optional(b.fileAssociations, [](const std::vector<FileAssociation>& associations) {
        Value all = Value::array();
        for (const auto& a : associations) {
          all.push_back({{"extensions", texts(a.extensions)},
                         {"name", optional(a.name, text)},
                         {"description", optional(a.description, text)},
                         {"mimeType", optional(a.mimeType, text)}});
        }
        return all;
      });
  return out;
}

Value appConfig(const AppConfig& c) {
  Value out;
  out["productName"] = optional(c.productName, text);
  out["version"] = optional(c.version, text);
  out["identifier"] = c.identifier;
  out["optionalTextA"] = optional(c.optionalTextA, text);
  out["optionalTextB"] = optional(c.optionalTextB, text);
  out["windows"] = Value::array();
  // Windows are appended in their configured order.
  for (const auto& window : c.windows) out["windows"].push_back(windowEntry(window));
  out["contentSecurityPolicy"] = optional(c.contentSecurityPolicy, policy);
  out["devContentSecurityPolicy"] = optional(c.devContentSecurityPolicy, policy);
  out["responseHeaders"] = optional(c.responseHeaders, responseHeaders);
  out["prototypeFreeze"] = c.prototypeFreeze;
  out["capabilityList"] = Value::array();
  for (const auto& capability : c.capabilityList) {
    // Each capability is written as the alternative it holds.
    out["capabilityList"].push_back(std::visit([](const auto& x) { return Value(x); }, capability));
  }
  out["switchOrList"] = std::visit([](const auto& x) { return Value(x); }, c.switchOrList);
  // The asset scope is either a plain list of patterns, written as an array, or allow and deny
  // lists, written as an object with both.
  if (const auto* patterns = std::get_if<std::vector<std::string>>(&c.assetScope)) {
    out["assetScope"] = texts(*patterns);
  } else {
    const auto& scope = std::get<AllowDenyPaths>(c.assetScope);
    out["assetScope"] = {{"allow", texts(scope.allow)}, {"deny", texts(scope.deny)}};
  }
  out["assetScopeEnabled"] = c.assetScopeEnabled;
  out["optionalFolder"] = optional(c.optionalFolder, path);
  out["trayIconSettings"] = optional(c.trayIconSettings, [](const TrayIconSettings& t) {
    return Value{{"icon", path(t.icon)},
                 {"id", optional(t.id, text)},
                 {"title", optional(t.title, text)},
                 {"tooltip", optional(t.tooltip, text)},
                 {"templateIcon", t.templateIcon},
                 {"menuOnPrimaryClick", t.menuOnPrimaryClick}};
  });
  out["extraSwitches"] = c.extraSwitches;
  out["buildSettings"] = buildSettings(c.buildSettings);
  out["bundleSettings"] = bundleSettings(c.bundleSettings);
  out["plugins"] = Value::object();
  // Each plugin's settings are copied unchanged under the plugin's name.
  for (const auto& [name, settings] : c.plugins) out["plugins"][name] = settings;
  return out;
}

Value packageMetadata(const PackageMetadata& m) {
  // The version is written through its text form.
  return {{"name", m.name},
          {"version", m.version.text()},
          {"authors", m.authors},
          {"description", m.description},
          {"packageName", m.packageName}};
}

// The picture row by row: '.' for a transparent pixel, else the letter of its
// colour (in order of first use), upper case when opaque and lower case when
// partly transparent.
Value image(const RgbaImage& icon) {
  Value rows = Value::array();
  std::vector<std::string> colours;
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    std::string row;
    for (std::uint32_t x = 0; x < icon.width; ++x) {
      // Each pixel takes 4 bytes and rows follow one another; std::size_t{y} widens the row before
      // multiplying, so a large image's offset does not wrap in 32 bits.
      const auto* p = icon.pixels.data() + (std::size_t{y} * icon.width + x) * 4;
      if (p[3] == 0) {
        row += '.';
        continue;
      }
      // "#" plus six hex digits plus the terminating NUL fill exactly 8 bytes.
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%02x%02x%02x", p[0], p[1], p[2]);
      auto known = std::ranges::find(colours, hex);
      // A new colour is appended at the end, so its index follows the order of first use: the
      // first colour met gets 'a' and the second gets 'b'.
      if (known == colours.end()) known = colours.insert(known, hex);
      const auto letter = static_cast<char>('a' + (known - colours.begin()) % 26);
      // Alpha 255 gives an upper-case letter and alpha from 1 to 254 a lower-case one; alpha 0 was
      // already written as '.'.
      row += p[3] == 255 ? static_cast<char>(letter - 'a' + 'A') : letter;
    }
    rows.push_back(row);
  }
  Value legend = Value::object();
  for (std::size_t i = 0; i < colours.size(); ++i) {
    // The legend keys are upper-case letters, so colour i is listed under the same letter the rows
    // use for it.
    legend[std::string(1, static_cast<char>('A' + i % 26))] = colours[i];
  }
  // length is the size of the raw pixel buffer, 4 × width × height for a complete image.
  return {{"width", icon.width},
          {"height", icon.height},
          {"length", icon.pixels.size()},
          {"rows", rows},
          {"colours", legend}};
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The next search starts after the inserted text, so a replacement that contains from is not
  // replaced again; replacing "a" by "aa" in "a" gives "aa" and stops.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

json::Value dumpAppContext(const AppContext& context) {
  // The app icon is reduced to its byte count, the window icon is drawn with image, and an absent
  // asset table becomes null.
  return {
      {"config", appConfig(context.config)},
      {"packageMetadata", packageMetadata(context.packageMetadata)},
      {"appIcon", optional(context.appIcon, [](const auto& bytes) { return Value(bytes.size()); })},
      {"defaultWindowIcon", optional(context.defaultWindowIcon, image)},
      {"permissionTable", toJson(context.permissionTable)},
      {"assets", context.assets ? toJson(*context.assets) : Value(nullptr)},
      {"pluginGlobalScripts", optional(context.pluginGlobalScripts,
                                       [](const std::vector<std::string_view>& scripts) {
                                         Value out = Value::array();
                                         for (const auto script : scripts) out.push_back(script);
                                         return out;
                                       })},
  };
}

std::string dumpText(const AppContext& context, bool withPlaceholders) {
  // The dump is indented by two spaces per level and ends with a newline.
  std::string text = dumpAppContext(context).dump(2) + "\n";
  if (!withPlaceholders) return text;
  // Each pair maps a build setting's value to the placeholder that replaces it.
  std::vector<std::pair<std::string, std::string>> settings = {
      {build::kEntryUrl, "{{VAELT_ENTRY_URL}}"},
      {build::kUpdateEndpoint, "{{VAELT_UPDATE_ENDPOINT}}"},
      {build::kUpdatePubkey, "{{VAELT_UPDATE_PUBKEY}}"},
  };
  // The window's address is written as the parser serialises it.
  if (const auto entry = url::Url::parse(build::kEntryUrl)) {
    // The parsed form is added as a second value to replace, because window URLs are dumped
    // through href, which may differ from the setting's raw text; when the two forms are equal,
    // the second replacement finds nothing.
    settings.emplace_back(std::string(entry->href()), "{{VAELT_ENTRY_URL}}");
  }
  for (const auto& [value, placeholder] : settings) {
    // Both sides are JSON-encoded with their quotes, so only a string value that equals the whole
    // setting is replaced, not the same text inside a longer string.
    replaceAll(text, Value(value).dump(), Value(placeholder).dump());
  }
  return text;
}

}  // namespace vaelt::config
