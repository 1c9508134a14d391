#include "shell/tenant_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <utility>

#include "lib/io/error_line.hpp"
#include "lib/io/file.hpp"
#include "lib/io/os_error.hpp"
#include "lib/utf8/utf8.hpp"

namespace vaelt::shell {
namespace {

using Outcome = std::expected<void, io::Error>;

std::unexpected<io::Error> lastOsError() { return std::unexpected(io::Error::fromErrno(errno)); }

bool isTenantHost(std::string_view host, std::string_view baseHost) {
  return host.size() > baseHost.size() && host.ends_with(baseHost) &&
         host[host.size() - baseHost.size() - 1] == '.';
}

// The characters with the Unicode White_Space property.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` without the White_Space characters at either end; `text` is valid
// UTF-8.
std::string_view trimUnicodeWhiteSpace(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = utf8::decodeOne(text, at);
    if (!decoded) return text;
    if (!isWhiteSpace(decoded->character)) {
      if (begin == text.size()) begin = at;
      end = at + decoded->length;
    }
    at += decoded->length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

bool isDirectory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates `folder` and every missing parent; an existing folder is fine.
Outcome createFolders(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) return {};
  const int error = errno;
  if (error == EEXIST && isDirectory(folder)) return {};
  if (error != ENOENT) return std::unexpected(io::Error::fromErrno(error));
  const std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return std::unexpected(io::Error::fromErrno(error));
  if (auto made = createFolders(parent); !made) return made;
  if (::mkdir(folder.c_str(), 0777) == 0 || (errno == EEXIST && isDirectory(folder))) return {};
  return lastOsError();
}

Outcome writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return lastOsError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Replaces the file's content as a whole: the bytes go to a temporary file
// beside it, reach the disk, and are renamed over the file, so a crash or a
// full disk leaves either the old content or the new one, never a part.
// The temporary name carries the process id, so two running copies of the
// program never write into the same temporary file.
Outcome replaceFileContent(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  temporary.replace_filename("." + path.filename().string() + "." + std::to_string(::getpid()) +
                             ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return lastOsError();
  Outcome outcome = writeAll(fd, bytes);
  if (outcome && ::fsync(fd) != 0) outcome = lastOsError();
  if (::close(fd) != 0 && outcome) outcome = lastOsError();
  if (outcome && ::rename(temporary.c_str(), path.c_str()) != 0) outcome = lastOsError();
  if (!outcome) ::unlink(temporary.c_str());
  return outcome;
}

Outcome removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return lastOsError();
}

Outcome storeOnDisk(const std::filesystem::path& path, const std::optional<std::string>& value) {
  if (!value) return removeFile(path);
  if (auto made = createFolders(path.parent_path()); !made) return made;
  return replaceFileContent(path, *value);
}

}  // namespace

RememberedTenant::RememberedTenant() : state_(std::make_unique<State>()) {}

RememberedTenant::RememberedTenant(std::optional<std::string> value)
    : state_(std::make_unique<State>()) {
  state_->value = std::move(value);
}

RememberedTenant::Lock RememberedTenant::lock() const { return Lock(state_->mutex, state_->value); }

std::optional<std::string> RememberedTenant::get() const { return *lock(); }

TenantStore loadTenantStore(const desktop::ShellHandle& shell) {
  auto folder = shell.appConfigDir();
  if (!folder) {
    io::writeErrorLine("設定ディレクトリを解決できませんでした: " + folder.error());
    return TenantStore{};
  }
  TenantStore store{.tenantFilePath = *folder / kTenantFileName, .rememberedTenant = {}};
  const auto bytes = io::readFile(*store.tenantFilePath);
  if (!bytes || !utf8::decode(*bytes)) return store;
  const std::string_view trimmed = trimUnicodeWhiteSpace(*bytes);
  if (!trimmed.empty()) store.rememberedTenant = RememberedTenant(std::string(trimmed));
  return store;
}

url::Url chooseStartUrl(TenantStore& store, std::string_view baseHost, const url::Url& entryUrl) {
  // Parsed outside the lock, on a copy.
  const std::optional<std::string> remembered = store.rememberedTenant.get();
  if (!remembered) return entryUrl;
  auto parsed = url::Url::parse(*remembered);
  if (!parsed || !parsed->hasHost() || !isTenantHost(parsed->hostname(), baseHost)) {
    return entryUrl;
  }
  return *std::move(parsed);
}

void recordTenant(TenantStore& store, std::string_view baseHost, const url::Url& target) {
  if (!target.hasHost()) return;
  const std::string_view host = target.hostname();
  std::optional<std::string> next;
  if (host == baseHost) {
    next = std::nullopt;
  } else if (isTenantHost(host, baseHost)) {
    next = target.origin().asciiSerialization();
  } else {
    return;
  }

  // Held across the comparison, the file operation, its failure line and the
  // update, so the file and the memory change together.
  const auto remembered = store.rememberedTenant.lock();
  if (*remembered == next) return;
  if (store.tenantFilePath) {
    if (auto stored = storeOnDisk(*store.tenantFilePath, next); !stored) {
      io::writeErrorLine("前回のテナントを記録できませんでした(" + store.tenantFilePath->string() +
                         "): " + stored.error().text());
    }
  }
  *remembered = std::move(next);
}

}  // namespace vaelt::shell
