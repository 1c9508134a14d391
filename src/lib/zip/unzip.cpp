/*
 * Unpacks a zip archive held in memory into a folder through libzip. extractZip opens the archive
 * over the caller's bytes, then for each entry in order checks its name with entryPath and refuses
 * symbolic links, and either makes the folder or has openFolder open the parent folders and
 * extractFile stream the data there. Folders are made and opened one segment at a time relative to
 * a descriptor of the target folder, with O_NOFOLLOW on every open. libzip errors turn into
 * ArchiveError through fromZipError; failed system calls keep their errno through ioError.
 */
#include "lib/zip/unzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/io/descriptor.hpp"
#include "lib/io/write.hpp"

namespace vaelt::zip {
namespace {

// Sorts libzip's error codes into the reader's kinds; the system errno is kept only when libzip
// says the error carries one.
ArchiveError fromZipError(zip_error_t* error) {
  using Kind = ArchiveError::Kind;
  const auto reason = [&] { return std::string(zip_error_strerror(error)); };
  const auto osError = [&] {
    return zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
  };
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_WRITE:
    case ZIP_ER_OPEN:
    case ZIP_ER_CLOSE:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_RENAME:
    case ZIP_ER_REMOVE:
    case ZIP_ER_MEMORY:
      return {Kind::Io, {}, osError()};
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_OPNOTSUPP:
    case ZIP_ER_NOPASSWD:
      return {Kind::Unsupported, reason()};
    case ZIP_ER_WRONGPASSWD:
      return {Kind::InvalidPassword, {}};
    case ZIP_ER_NOENT:
      return {Kind::FileNotFound, {}};
    default:
      // Not a zip archive, inconsistent, a CRC mismatch, damaged compressed
      // data, an entry cut short: all say the archive itself is broken.
      return {Kind::Invalid, reason()};
  }
}

ArchiveError invalid(std::string reason) {
  return {ArchiveError::Kind::Invalid, std::move(reason)};
}

// Called right after the system call that failed, whose errno it keeps.
ArchiveError ioError() { return {ArchiveError::Kind::Io, {}, errno}; }

// Owns an opened archive and discards it at scope end.
struct ZipArchive {
  zip_t* archive;
  ~ZipArchive() { zip_discard(archive); }
};

// Owns an open entry; a null file, from a failed open, is not closed.
struct ZipEntry {
  zip_file_t* file;
  ~ZipEntry() {
    if (file != nullptr) zip_fclose(file);
  }
};

// The folder segments of a safe entry name, and its last segment ("" for a
// directory entry).
struct EntryPath {
  std::vector<std::string_view> folders;
  std::string_view leaf;
};

// Only names that stay inside the target folder on every system the archive
// may have been made on.
std::expected<EntryPath, ArchiveError> entryPath(std::string_view name) {
  // An empty name, a leading '/' or any backslash is refused before the name is split.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) {
    return std::unexpected(invalid("Invalid file path"));
  }
  EntryPath path;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    // Example: "docs/./img//a.png" gives folders {docs, img} and leaf "a.png"; "docs/" gives
    // folder docs and an empty leaf.
    const std::string_view segment = name.substr(start, slash - start);
    if (segment == "..") return std::unexpected(invalid("Invalid file path"));
    if (slash == std::string_view::npos) {
      path.leaf = segment;
      return path;
    }
    // Empty and "." segments stay in the same folder, so they are dropped.
    if (!segment.empty() && segment != ".") path.folders.push_back(segment);
    start = slash + 1;
  }
}

bool isSymbolicLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  // Only archives made on Unix carry a file mode, in the upper 16 bits of the external attributes;
  // attributes that cannot be read count as no link.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Opens the folder `segments` below `root`, making what is missing, one
// segment at a time and never through a link.
std::expected<io::Descriptor, ArchiveError> openFolder(
    int root, const std::vector<std::string_view>& segments) {
  // A duplicate of the root, so that moving and closing `current` along the way leaves the
  // caller's descriptor open.
  io::Descriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return std::unexpected(ioError());
  for (const std::string_view segment : segments) {
    const std::string name(segment);
    // An existing entry is fine here; if it is a file or a link, the open below fails.
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(ioError());
    }
    io::Descriptor next(
        ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return std::unexpected(ioError());
    current = std::move(next);
  }
  return current;
}

std::expected<void, ArchiveError> extractFile(zip_t* archive, zip_uint64_t index, int folder,
                                              std::string_view leaf) {
  ZipEntry entry{zip_fopen_index(archive, index, 0)};
  if (entry.file == nullptr) return std::unexpected(fromZipError(zip_get_error(archive)));
  const std::string name(leaf);
  io::Descriptor out(
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return std::unexpected(ioError());
  // The entry is read in 64 KiB chunks, so a large entry never sits whole in memory.
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    const zip_int64_t got = zip_fread(entry.file, buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(fromZipError(zip_file_get_error(entry.file)));
    if (got == 0) break;
    if (!io::writeAll(out.get(), std::span(buffer).first(static_cast<std::size_t>(got)))) {
      return std::unexpected(ioError());
    }
  }
  // A delayed write error may only show when the file is closed.
  if (::close(out.release()) != 0 && errno != EINTR) {
    // An interrupted close is not taken as a failure.
    return std::unexpected(ioError());
  }
  return {};
}

}  // namespace

std::expected<void, ArchiveError> extractZip(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The last argument 0 keeps libzip from freeing the buffer, which stays the caller's `bytes` and
  // must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    ArchiveError failure = fromZipError(&error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  zip_t* opened = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (opened == nullptr) {
    // The source never passed to an archive, so it is freed here.
    zip_source_free(source);
    ArchiveError failure = fromZipError(&error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  zip_error_fini(&error);
  const ZipArchive archive{opened};

  // Opened once; every entry's folders are opened relative to this descriptor, and a link as the
  // target folder itself fails to open.
  const io::Descriptor root(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return std::unexpected(ioError());

  const zip_int64_t count = zip_get_num_entries(archive.archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.archive, index, 0);
    if (name == nullptr) return std::unexpected(fromZipError(zip_get_error(archive.archive)));
    auto path = entryPath(name);
    if (!path) return std::unexpected(path.error());
    if (isSymbolicLink(archive.archive, index)) {
      return std::unexpected(invalid("Symbolic link entries are not allowed"));
    }
    // A name ending in "/" or "/." is a directory entry: only its folders are made, and no data is
    // read.
    if (path->leaf.empty() || path->leaf == ".") {
      if (auto made = openFolder(root.get(), path->folders); !made) {
        return std::unexpected(made.error());
      }
      continue;
    }
    // Opened again for each entry, so each file's parent folder is checked afresh.
    auto parent = openFolder(root.get(), path->folders);
    if (!parent) return std::unexpected(parent.error());
    if (auto written = extractFile(archive.archive, index, parent->get(), path->leaf); !written) {
      return written;
    }
  }
  return {};
}

}  // namespace vaelt::zip
