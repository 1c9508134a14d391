#include "shell/setup.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "config/app_context.hpp"
#include "desktop/failure.hpp"
#include "desktop/updater_facility.hpp"
#include "shell/page_script.hpp"
#include "shell/tenant_store.hpp"
#include "update/update_task.hpp"

namespace vaelt::shell {
namespace {

constexpr desktop::LogicalSize kInnerSize{1440.0, 900.0};
constexpr desktop::LogicalSize kMinInnerSize{800.0, 600.0};

// Registers the updater facility when the configuration carries updater
// settings; the facility reads them now, so unusable settings stop start-up
// here, before any window exists. Then the update task starts, detached: it
// finds the facility registered, and the window never waits for it.
std::expected<void, desktop::ShellError> startUpdateCheck(desktop::App& app) {
  const auto& plugins = app.context().config.plugins;
  if (!plugins.contains(std::string(desktop::kUpdaterFacilityName))) return {};
  if (auto registered = app.registerFacility(std::make_unique<desktop::UpdaterFacility>());
      !registered) {
    return registered;
  }
  update::startUpdateTask(app.handle());
  return {};
}

// The entry address of windows[0], which must be an external URL.
url::Url entryUrlOf(const config::AppConfig& config) {
  if (config.windows.empty()) desktop::fatal(kNoWindowMessage);
  const config::WindowUrl& configured = config.windows.front().url;
  const auto* external = std::get_if<config::WindowUrl::External>(&configured.kind);
  if (external == nullptr) {
    desktop::fatal(std::string(kNotExternalMessage) + configured.debugForm() + ")");
  }
  return external->url;
}

}  // namespace

desktop::WindowOptions mainWindowOptions(url::Url startUrl, std::string title,
                                         std::string pageScript, NavigationHandler navigation,
                                         NewWindowHandler newWindow) {
  // The hooks must be copyable; the handlers they own are not (the tenant
  // store holds a mutex), so they live behind shared pointers.
  auto navigationState = std::make_shared<NavigationHandler>(std::move(navigation));
  auto newWindowState = std::make_shared<NewWindowHandler>(std::move(newWindow));
  return desktop::WindowOptions{
      .label = std::string(kMainWindowLabel),
      .url = std::move(startUrl),
      .title = std::move(title),
      .innerSize = kInnerSize,
      .minInnerSize = kMinInnerSize,
      .pageScripts = {desktop::PageScript{.source = std::move(pageScript), .mainFrameOnly = true}},
      .onNavigation =
          [navigationState](const url::Url& target) {
            return onNavigation(*navigationState, target);
          },
      .onNewWindow =
          [newWindowState](const url::Url& target, desktop::WindowFeatures features) {
            return onNewWindow(*newWindowState, target, std::move(features));
          },
  };
}

std::expected<void, desktop::ShellError> runSetup(desktop::App& app) {
  if (auto started = startUpdateCheck(app); !started) return started;

  const config::AppConfig& config = app.context().config;
  url::Url entryUrl = entryUrlOf(config);
  std::string title = config.productName.value_or(std::string(kFallbackTitle));
  // An empty host ("file:///") counts as none: it would make every host that
  // ends in "." a tenant.
  if (!entryUrl.hasHost() || entryUrl.hostname().empty()) desktop::fatal(kNoHostMessage);
  std::string baseHost(entryUrl.hostname());

  TenantStore store = loadTenantStore(app.handle());
  url::Url startUrl = chooseStartUrl(store, baseHost, entryUrl);

  desktop::ShellHandle navigationShell = app.handle();
  desktop::ShellHandle newWindowShell = app.handle();
  std::string pageScript = installableLinkInterceptionScript(baseHost);

  return app.buildWindow(mainWindowOptions(
      std::move(startUrl), std::move(title), std::move(pageScript),
      NavigationHandler{std::move(navigationShell), std::move(baseHost), std::move(store)},
      NewWindowHandler{std::move(newWindowShell)}));
}

}  // namespace vaelt::shell
