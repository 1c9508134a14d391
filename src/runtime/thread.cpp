/*
 * Starts POSIX threads with a chosen stack size and name, and wraps each handle in a move-only
 * Thread that detaches the thread on destruction unless it was joined or detached before.
 * startThread packs the full name, a system name cut to fit, and the work into a heap Start
 * record. The pointer to that record is the single argument of pthread_create. runThread takes the
 * record back, names the thread, and runs the work. SystemError turns the error codes that the
 * pthread calls return into text.
 */
#include "runtime/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <utility>

#include "lib/io/os_error.hpp"
#include "runtime/report.hpp"

namespace vaelt::runtime {
namespace {

// runThread frees this once the work returns.
struct Start {
  std::string name;
  std::string systemName;
  std::function<void()> work;
};

// The system allows 15 bytes and a terminator; cut on a character boundary.
std::string systemThreadName(const std::string& name) {
  // The byte at the cut is a UTF-8 continuation byte when its top bits are 10, and then the cut
  // moves back. For example, with 14 ASCII bytes followed by a two-byte character, the cut at 15
  // falls on that character's second byte, so it drops to 14.
  std::size_t length = std::min<std::size_t>(name.size(), 15);
  while (length > 0 && length < name.size() &&
         (static_cast<unsigned char>(name[length]) & 0xC0U) == 0x80U) {
    --length;
  }
  return name.substr(0, length);
}

void* runThread(void* raw) {
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  // Named from inside, so the work never runs under the parent's name.
  pthread_setname_np(pthread_self(), start->systemName.c_str());
  setCurrentThreadName(start->name);
  start->work();
  return nullptr;
}

}  // namespace

std::string SystemError::debugForm() const {
  // For a code that the C library has no symbolic name for, this returns null, which is shown as
  // "Unknown".
  const char* kind = strerrorname_np(code);
  return "SystemError { code: " + std::to_string(code) +
         ", kind: " + (kind != nullptr ? kind : "Unknown") + ", message: \"" +
         io::osErrorMessage(code) + "\" }";
}

std::string SystemError::text() const { return io::Error::fromErrno(code).text(); }

// The source stops being joinable, so only one object can detach or join the handle.
Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // The thread held here is detached before its handle is overwritten.
    if (joinable_) detach();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) detach();
}

std::expected<void, SystemError> Thread::join() {
  // This is cleared before the call, so even after a failed join the destructor does not detach
  // the handle.
  joinable_ = false;
  if (const int error = pthread_join(handle_, nullptr); error != 0) {
    return std::unexpected(SystemError{error});
  }
  return {};
}

void Thread::detach() {
  joinable_ = false;
  pthread_detach(handle_);
}

std::expected<Thread, SystemError> startThread(std::string name, std::size_t stackSize,
                                               std::function<void()> work) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) {
    return std::unexpected(SystemError{error});
  }
  // Destroys the attributes on every return after a successful init, including the error returns
  // below.
  struct AttributesGuard {
    pthread_attr_t* attributes;
    ~AttributesGuard() { pthread_attr_destroy(attributes); }
  } guard{&attributes};
  if (const int error = pthread_attr_setstacksize(&attributes, stackSize); error != 0) {
    return std::unexpected(SystemError{error});
  }

  std::string systemName = systemThreadName(name);
  auto start =
      std::make_unique<Start>(Start{std::move(name), std::move(systemName), std::move(work)});
  pthread_t handle{};
  // On failure, `start` still owns the record and frees it on return.
  if (const int error = pthread_create(&handle, &attributes, &runThread, start.get()); error != 0) {
    return std::unexpected(SystemError{error});
  }
  start.release();  // the thread owns it now
  return Thread(handle);
}

}  // namespace vaelt::runtime
