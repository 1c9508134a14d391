/*
 * Fills one BundleSettings value with the program's fixed packaging choices. Any field not set
 * here keeps the default its declaration gives, such as an empty optional or a false flag.
 */
#include "config/bundle_settings.hpp"

namespace vaelt::config {

BundleSettings programBundleSettings() {
  BundleSettings bundle;
  bundle.bundleIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                        "icons/icon.icns", "icons/icon.ico"};
  bundle.bundleSwitches = {true, false, false};
  bundle.packageKinds = AllPackageKinds{};
  bundle.linuxPackaging.release = "1";
  bundle.macPackaging.minimumSystemVersion = "10.13";
  bundle.macPackaging.hardenedRuntime = true;
  // In the declared order, this is a 660 by 400 window with the application icon at (180, 170) and
  // the applications-folder link at (480, 170), so both icons sit on one row.
  bundle.macPackaging.diskImageLayout = {660, 400, 180, 170, 480, 170};
  bundle.windowsPackaging.allowDowngrades = true;
  bundle.windowsPackaging.perMachineInstall = true;
  bundle.windowsPackaging.runtimeInstall = RuntimeDownload{.silent = true};
  bundle.iosPackaging.minimumSystemVersion = "14.0";
  bundle.androidPackaging.minSdkVersion = 24;
  return bundle;
}

}  // namespace vaelt::config
