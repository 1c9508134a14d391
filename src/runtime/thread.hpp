// Operating-system threads with a chosen stack size and a name.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace vaelt::runtime {

// An error the system reported when starting or joining a thread.
struct SystemError {
  int code = 0;

  // The code, its symbolic kind and the system's message, e.g.
  // SystemError { code: 11, kind: EAGAIN, message: "Resource temporarily unavailable" }.
  std::string debugForm() const;
  // The system's message and " (os error N)".
  std::string text() const;
};

class Thread {
 public:
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A thread that was neither joined nor detached is detached.
  ~Thread();

  // Waits, without a time limit, until the thread has ended.
  std::expected<void, SystemError> join();
  void detach();

 private:
  friend std::expected<Thread, SystemError> startThread(std::string name, std::size_t stackSize,
                                                        std::function<void()> work);
  explicit Thread(unsigned long handle) : handle_(handle), joinable_(true) {}

  unsigned long handle_ = 0;
  bool joinable_ = false;
};

// Starts `work` on a new thread whose stack of `stackSize` bytes is reserved,
// not committed up front. The system sees the name cut to its 15-byte limit;
// failure reports of the thread show it whole.
std::expected<Thread, SystemError> startThread(std::string name, std::size_t stackSize,
                                               std::function<void()> work);

}  // namespace vaelt::runtime
