// Test builds of the program: the product's start-up with literals of their
// own and the control channel. Each executable is this file compiled with one
// VAELT_VARIANT_* definition.
#include "desktop/test_channel.hpp"
#include "main/program.hpp"
#include "test_pubkey.hpp"

namespace {

// The entry page on the loopback stand-in of the service.
constexpr const char* kStandInEntryUrl = "http://vaelt.localhost:47080/dashboard";
// The update manifest on a loopback stand-in of the download host. Nothing
// listens there unless a test starts a server, so the update task of every
// other test ends with its one failure line instead of asking the vendor.
constexpr const char* kStandInUpdateEndpoint =
    "https://download.vaelt.localhost:47443/desktop/latest.json";

vaelt::config::ContextLiterals variantLiterals() {
  vaelt::config::ContextLiterals literals = vaelt::config::productLiterals();
  literals.windows.front().url = kStandInEntryUrl;
  (*literals.updaterSettings)["endpoints"] = vaelt::json::Value::array({kStandInUpdateEndpoint});
  // Packages the tests sign with the build tree's test key verify; the
  // product's key has no secret half anywhere.
  (*literals.updaterSettings)["pubkey"] = kTestUpdatePubkey;
#if defined(VAELT_VARIANT_NO_WINDOW)
  literals.windows.clear();
#elif defined(VAELT_VARIANT_APP_URL)
  literals.windows.front().urlKind = vaelt::config::ContextLiterals::Window::UrlKind::App;
  literals.windows.front().url = "index.html";
#elif defined(VAELT_VARIANT_NO_HOST)
  literals.windows.front().url = "data:text/plain,vaelt";
#elif defined(VAELT_VARIANT_BAD_UPDATER)
  literals.updaterSettings = vaelt::json::Value{{"endpoints", "not a list"}, {"pubkey", ""}};
#elif defined(VAELT_VARIANT_CREATE_MAIN)
  literals.windows.front().create = true;
#elif defined(VAELT_VARIANT_ASSET_WINDOW)
  // A second window, opened by the shell itself, on the program's own page;
  // every window may call the granted commands.
  literals.windows.push_back({.label = "assets",
                              .create = true,
                              .urlKind = vaelt::config::ContextLiterals::Window::UrlKind::App,
                              .url = "index.html"});
  literals.grantWindowPattern = "*";
#elif defined(VAELT_VARIANT_BAD_CONTEXT)
  literals.version = "0.2.x";
#endif
  return literals;
}

}  // namespace

int main() { vaelt::program::run(variantLiterals(), &vaelt::desktop::attachTestChannel); }
