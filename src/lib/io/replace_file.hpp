// Replacing a file's whole content at once.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "lib/io/os_error.hpp"

namespace vaelt::io {

// Replaces the content of the file at `path` with `bytes`, or creates the
// file. The bytes go to a temporary file beside it (".{name}.{pid}.tmp"),
// reach the disk and are renamed over it, so a crash or a full disk leaves
// the old content or the new one, never a part; a failure leaves no
// temporary file behind. While it writes, the call holds an exclusive lock
// (flock) on its temporary file, which ends with the process: that is how
// removeLeftTemporaries tells a write in flight from a dead writer's file.
//
// What a plain write into the file would do is kept:
// - a symbolic link at `path` is written through: the file it leads to is
//   replaced, in that file's own folder, and the link stays as it is. It is
//   followed only to a regular file or to a name where nothing is yet (the
//   file is created there); a link to anything else (a folder, a FIFO, a
//   device, a socket) fails, and that node is neither written nor replaced,
//   also when it takes the file's place while the call writes. Where the
//   file system cannot swap two names in one step, what the link leads to is
//   looked at once more just before a plain rename, and a node that takes
//   its place between the two steps is the one case that is replaced;
//   should a node that was swapped away fail to go back, the failure says
//   where it is left;
// - a file that may not be written is not replaced: the call fails with
//   EACCES. That is decided by the file's mode, not only by what the caller
//   could force: a file without any write permission bit counts as read-only
//   also for the superuser;
// - the replaced file keeps its permission bits.
std::expected<void, Error> replaceFile(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files that writers of `path` (a symbolic link is
// followed, as replaceFile follows it) were killed before they could rename
// or remove: those of its folder named like replaceFile's whose lock nobody
// holds. A write in flight, of this process or another, is left alone, and
// whatever is not a regular file under such a name is not even opened.
// Fails only when the links cannot be followed or the folder cannot be
// listed; a missing folder has none.
std::expected<void, Error> removeLeftTemporaries(const std::filesystem::path& path);

}  // namespace vaelt::io
