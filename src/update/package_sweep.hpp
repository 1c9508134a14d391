// The package folders that earlier runs left in the system's temporary
// folder, removed at a start when no program needs them any longer.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vaelt::update {

// How long an unmarked package folder that no program holds is left alone
// after its last change (createPackageFolder's mark): it may be the one an
// installer was started from and still runs from, since the program that
// handed it over has ended; or one an earlier version left, which held and
// marked none. A day is far longer than any installer runs, even one that
// waits on its last page for the user.
inline constexpr std::chrono::hours kHandedOverFolderAge{24};

// Whether `name` is the name of a package folder of the program `appName`:
// "{appName}-{version}-updater-" and six characters of A-Z, a-z and 0-9,
// with a semantic version.
bool isPackageFolderName(std::string_view name, std::string_view appName);

// Removes, with everything in it, each package folder of `appName` directly
// in `temp` that no running program holds (its lock is free) and that is
// either marked unstarted (its program died before the hand-over) or has
// not changed for kHandedOverFolderAge before `now`. Nothing else is
// touched: a folder a program holds, another name, what is not a folder (a
// symbolic link included) or is not this user's. A folder is marked before
// its removal begins, so that what cannot be removed of it (or what is left
// when the program ends meanwhile) is taken again at the next start; it
// stays silently until then. Gives how many folders went whole.
std::size_t sweepPackageFolders(
    const std::filesystem::path& temp, std::string_view appName,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Sweeps the system's temporary folder (sweepPackageFolders) on a thread of
// its own at idle priority; nothing waits for it.
void startPackageSweep(std::string appName);

}  // namespace vaelt::update
