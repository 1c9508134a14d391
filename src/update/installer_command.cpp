/*
 * Builds the command that starts a prepared installer: an NSIS installer is started itself, while
 * an MSI package is passed to msiexec with "/i" and its path. Each parameter is made as its own
 * string, quoted where needed, then joined with single blanks. The relaunch arguments are the
 * program's own process arguments without the first one.
 */
#include "update/installer_command.hpp"

#include <cstdlib>
#include <span>
#include <vector>

#include "lib/cmdline/cmdline.hpp"
#include "lib/utf8/utf8.hpp"

namespace vaelt::update {
namespace {

// No leading or trailing blank, and an empty list gives empty text; {"/S", "/UPDATE"} gives "/S
// /UPDATE".
std::string join(const std::vector<std::string>& parameters) {
  std::string text;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) text += ' ';
    text += parameters[i];
  }
  return text;
}

// The program's own arguments, without its path.
std::span<const std::string> relaunchArguments(const UpdateOffer& offer) {
  // An empty argument list takes offset 0, because subspan(1) would be out of range there.
  return std::span(offer.processArgs).subspan(offer.processArgs.empty() ? 0 : 1);
}

// The order is the mode switch (none for BasicUi), then /UPDATE, then the relaunch switches with
// the quoted arguments, and last the offer's installer arguments. Example: Quiet, relaunching,
// process arguments {"app", "a b"} gives "/S /UPDATE /R /ARGS" followed by "a b" in double quotes.
std::vector<std::string> nsisParameters(const UpdateOffer& offer) {
  const config::InstallMode mode = offer.settings.windows.installMode;
  std::vector<std::string> parameters;
  if (mode == config::InstallMode::Quiet) parameters.emplace_back("/S");
  if (mode == config::InstallMode::Passive) parameters.emplace_back("/P");
  parameters.emplace_back("/UPDATE");
  if (offer.relaunchAfterInstall) {
    if (mode != config::InstallMode::BasicUi) parameters.emplace_back("/R");
    parameters.emplace_back("/ARGS");
    for (const auto& argument : relaunchArguments(offer)) {
      parameters.push_back(quoteNsisArgument(argument));
    }
  }
  // Installer arguments are passed as given, without quoting.
  for (const auto& argument : offer.installerArgs) parameters.push_back(argument);
  return parameters;
}

std::vector<std::string> msiParameters(const InstallerFile& installer, const UpdateOffer& offer) {
  // Quoted like every other argument: a double quote in the temporary
  // folder's path must not end the path early.
  std::vector<std::string> parameters{"/i",
                                      cmdline::quoteWindowsArgument(installer.path.string(), true)};
  switch (offer.settings.windows.installMode) {
    case config::InstallMode::BasicUi:
      parameters.emplace_back("/qb+");
      break;
    case config::InstallMode::Quiet:
      parameters.emplace_back("/quiet");
      break;
    case config::InstallMode::Passive:
      parameters.emplace_back("/passive");
      break;
  }
  parameters.emplace_back("/promptrestart");
  // Unlike the NSIS command, the offer's installer arguments come before the relaunch properties
  // here.
  for (const auto& argument : offer.installerArgs) parameters.push_back(argument);
  if (offer.relaunchAfterInstall) {
    parameters.emplace_back("AUTOLAUNCHAPP=True");
    // All relaunch arguments share one double-quoted property value; with none it is
    // LAUNCHAPPARGS="".
    std::string launchArgs = "LAUNCHAPPARGS=\"";
    bool first = true;
    for (const auto& argument : relaunchArguments(offer)) {
      if (!first) launchArgs += ' ';
      first = false;
      launchArgs += quoteMsiPropertyArgument(argument);
    }
    parameters.push_back(launchArgs + "\"");
  }
  return parameters;
}

}  // namespace

std::string quoteNsisArgument(std::string_view argument) {
  return cmdline::quoteWindowsArgument(
      argument, argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos);
}

std::string quoteMsiPropertyArgument(std::string_view argument) {
  const std::string text = utf8::repair(argument);
  if (text.empty()) return "\"\"\"\"";
  if (text.find_first_of(" \"") == std::string::npos) return text;
  std::string escaped;
  for (const char c : text) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  // Only the part after the first "=" is wrapped: "-name=a b" gives -name= followed by "" a b ""
  // with no blanks inside the quotes, and the name stays bare.
  if (escaped.starts_with('-')) {
    if (const auto equals = escaped.find('='); equals != std::string::npos) {
      return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
    }
  }
  return "\"\"" + escaped + "\"\"";
}

std::string msiexecPath() {
  const char* systemRoot = std::getenv("SYSTEMROOT");
  // A value that is not valid UTF-8 is not used, and the bare name is returned.
  if (systemRoot != nullptr && utf8::decode(systemRoot)) {
    return std::string(systemRoot) + "\\System32\\msiexec.exe";
  }
  return "msiexec.exe";
}

// Every kind other than NSIS goes through msiexec, which gets the package path as a parameter.
InstallerCommand installerCommand(const InstallerFile& installer, const UpdateOffer& offer) {
  if (installer.kind == InstallerKind::Nsis) {
    return {installer.path.string(), join(nsisParameters(offer))};
  }
  return {msiexecPath(), join(msiParameters(installer, offer))};
}

}  // namespace vaelt::update
