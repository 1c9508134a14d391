// The installer's command line: the contract with the maker's installers,
// which read the install mode, the relaunch switches and the program's own
// arguments from it.
#pragma once

#include <string>
#include <string_view>

#include "update/package.hpp"
#include "update/update_offer.hpp"

namespace vaelt::update {

// One argument as the installer's command-line reader gives it back: in
// double quotes when empty or holding a tab, a blank or "/"; n backslashes
// before a double quote written as 2n + 1 and the quote; in a quoted
// argument, n trailing backslashes written as 2n. Bytes that are not UTF-8
// pass unchanged.
std::string quoteNsisArgument(std::string_view argument);

// One argument inside the LAUNCHAPPARGS property of an MSI package: an empty
// one as four double quotes; one without blank and double quote unchanged;
// otherwise double quotes written as four, and the whole (or, for "-name=value",
// the value) between two pairs of double quotes. Bytes that are not UTF-8
// become U+FFFD first.
std::string quoteMsiPropertyArgument(std::string_view argument);

// The system's msiexec: SYSTEMROOT followed by "\System32\msiexec.exe" when
// that variable is set and valid UTF-8, else "msiexec.exe".
std::string msiexecPath();

struct InstallerCommand {
  std::string file;
  std::string parameters;  // one text, a single blank between parameters
};

// The file to start and its parameter text, for the installer's kind, the
// offer's install mode and installer arguments, and, when the program is to
// be started again, the relaunch switches with the program's arguments.
InstallerCommand installerCommand(const InstallerFile& installer, const UpdateOffer& offer);

}  // namespace vaelt::update
