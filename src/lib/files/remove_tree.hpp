// Removing a folder with everything in it, whatever its depth, going on past
// what cannot be removed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace vaelt::files {

// Removes everything in the folder open as `folder`, and gives how many
// entries under it stayed (a folder that stayed counts once, with whatever
// stayed in it besides). An entry that cannot be removed (an immutable file,
// a folder that cannot be listed) is passed by and the rest goes on. It
// works by descriptors, with two of its own open at most however deep the
// tree, and keeps inside `folder`: no symbolic link is followed, and no
// other mount is entered (a mount point stays, with what it holds).
std::size_t removeContents(int folder);

// Removes `folder` and everything in it (removeContents). Nothing when it is
// gone (or was not there), else how many entries under it stayed; a folder
// that stayed although empty gives 0. A symbolic link at `folder` is not
// followed: it stays, as an empty folder would.
std::optional<std::size_t> removeTree(const std::filesystem::path& folder);

}  // namespace vaelt::files
