// The tenant the user last worked in, kept across runs in one small file
// ("last-tenant" in the per-user configuration folder) so the next start can
// reopen it. The program calls these operations from the setup hook and the
// navigation hook, both on the main thread. A change is remembered at once
// and written on the run time's durable-work thread, in the order of the
// changes, so the window never waits for the disk; the end of the process
// waits for what is still to be written. The remembered value is kept behind
// a mutex, held across the comparison, the hand-over and the update, so that
// the file follows the memory whichever thread calls.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell_handle.hpp"
#include "lib/url/url.hpp"

namespace vaelt::shell {

inline constexpr std::string_view kTenantFileName = "last-tenant";

// A remembered origin text behind its own mutex. The mutex lives on the heap
// so the store can be moved into the navigation hook.
class RememberedTenant {
 public:
  RememberedTenant();
  explicit RememberedTenant(std::optional<std::string> value);

  // Holds the mutex for as long as it lives; gives the guarded value.
  class Lock {
   public:
    std::optional<std::string>& operator*() const { return *value_; }
    std::optional<std::string>* operator->() const { return value_; }

   private:
    friend class RememberedTenant;
    Lock(std::mutex& mutex, std::optional<std::string>& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    std::optional<std::string>* value_;
  };

  Lock lock() const;
  // A copy taken under the mutex.
  std::optional<std::string> get() const;

 private:
  struct State {
    std::mutex mutex;
    std::optional<std::string> value;
  };
  std::unique_ptr<State> state_;
};

struct TenantStore {
  // Absent when the configuration folder could not be resolved: the memory
  // then lives for this run only and the disk is never touched.
  std::optional<std::filesystem::path> tenantFilePath;
  // Never an empty text.
  RememberedTenant rememberedTenant;

  // The value still to be written, shared with the durable-work job that
  // writes it: `queued` while such a job waits, which then writes whatever
  // `wanted` holds when it runs.
  struct DiskRecord {
    std::mutex mutex;
    std::optional<std::string> wanted;
    bool queued = false;
  };
  std::shared_ptr<DiskRecord> diskRecord = std::make_shared<DiskRecord>();
};

// Reads "last-tenant" once. Never fails and never waits: a missing,
// unreadable, non-UTF-8 or blank file means nothing is remembered, and so
// does anything but a regular file (a FIFO, a device, a folder) and a file
// larger than 64 KiB. Writes one line when the configuration folder cannot
// be resolved. Removes the temporary files that runs killed while writing
// the file left beside it, and nothing else.
TenantStore loadTenantStore(const desktop::ShellHandle& shell);

// The remembered tenant's address when it parses as an http or https URL
// whose host is a tenant host of `baseHost`, else `entryUrl`. The remembered
// text is kept either way.
url::Url chooseStartUrl(TenantStore& store, std::string_view baseHost, const url::Url& entryUrl);

// Follows one top-level navigation: entering a tenant host remembers its
// origin and has the file written, reaching `baseHost` itself forgets it and
// has the file removed, anything else is ignored. The file is touched only
// when the remembered value changes, off the calling thread (a failure is
// its line on standard error, written from there), and is replaced whole: through a symbolic
// link that leads to a regular file or to nothing yet, and never when it is
// read-only or a link leads anywhere else (each a failed write).
void recordTenant(TenantStore& store, std::string_view baseHost, const url::Url& target);

}  // namespace vaelt::shell
