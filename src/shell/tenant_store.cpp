#include "shell/tenant_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <utility>

#include "lib/io/error_line.hpp"
#include "lib/io/os_error.hpp"
#include "lib/io/read_small_file.hpp"
#include "lib/io/replace_file.hpp"
#include "lib/utf8/utf8.hpp"
#include "runtime/durable_work.hpp"

namespace vaelt::shell {
namespace {

using Outcome = std::expected<void, io::Error>;

// Far above any origin the program writes; a larger file is no tenant, and
// reading it whole could take any amount of memory.
constexpr std::size_t kTenantFileLimit = 64 * 1024;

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
  if (error != ENOENT) return io::osFailure(error);
  const std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return io::osFailure(error);
  if (auto made = createFolders(parent); !made) return made;
  if (::mkdir(folder.c_str(), 0777) == 0 || (errno == EEXIST && isDirectory(folder))) return {};
  return io::osFailure();
}

Outcome removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return io::osFailure();
}

Outcome storeOnDisk(const std::filesystem::path& path, const std::optional<std::string>& value) {
  if (!value) return removeFile(path);
  if (auto made = createFolders(path.parent_path()); !made) return made;
  return io::replaceFile(path, *value);
}

// Writes the newest value handed over, on the durable-work thread. One job
// at most is queued at a time: a value that a newer one replaces before the
// job takes it is never written, so a run of quick changes costs one write.
void storeLatest(const std::filesystem::path& path,
                 const std::shared_ptr<TenantStore::DiskRecord>& record) {
  std::optional<std::string> value;
  {
    std::lock_guard lock(record->mutex);
    value = std::move(record->wanted);
    record->queued = false;
  }
  if (auto stored = storeOnDisk(path, value); !stored) {
    io::writeErrorLine("前回のテナントを記録できませんでした(" + path.string() +
                       "): " + stored.error().text());
  }
}

// Hands `value` to the durable-work thread; the navigation does not wait for
// the disk.
void handToDisk(const std::filesystem::path& path,
                const std::shared_ptr<TenantStore::DiskRecord>& record,
                std::optional<std::string> value) {
  {
    std::lock_guard lock(record->mutex);
    record->wanted = std::move(value);
    if (std::exchange(record->queued, true)) return;
  }
  runtime::queueDurableWork([path, record] { storeLatest(path, record); });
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
  // A run killed while it wrote the file leaves its temporary file beside
  // it, and nothing else would ever remove it. A folder that cannot be
  // listed is no reason for a line: the tenant memory works all the same.
  (void)io::removeLeftTemporaries(*store.tenantFilePath);
  const auto bytes = io::readSmallFile(*store.tenantFilePath, kTenantFileLimit);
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
  // The program only ever writes origins, and the window opens what is
  // chosen here before any rule sees it: an address of another scheme
  // (javascript:, file:, ...) would run or show whatever the file says.
  if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http") ||
      !parsed->hasHost() || !isTenantHost(parsed->hostname(), baseHost)) {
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

  // Held across the comparison, the hand-over to the disk and the update, so
  // the values reach the disk in the order the memory took them.
  const auto remembered = store.rememberedTenant.lock();
  if (*remembered == next) return;
  if (store.tenantFilePath) handToDisk(*store.tenantFilePath, store.diskRecord, next);
  *remembered = std::move(next);
}

}  // namespace vaelt::shell
