// A memory limit on the test process for as long as the object lives: data
// may grow by `headroom` bytes, past which an allocation fails at once
// (std::bad_alloc) instead of making the machine swap. So a regression that
// makes memory grow without bound fails its test quickly.
//
// Not under AddressSanitizer: its quarantine keeps freed memory for a while,
// and its own maps grow with the heap, so a tight limit would fail correct
// code there. That build still runs the test, without the limit.
#pragma once

#include <sys/resource.h>

#include <algorithm>

#include "support/time_limit.hpp"

namespace vaelt::testing_support {

class MemoryLimit {
 public:
  explicit MemoryLimit(rlim_t headroom) {
#if !defined(__SANITIZE_ADDRESS__)
    if (::getrlimit(RLIMIT_DATA, &saved_) != 0) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(saved_.rlim_max, detail::currentDataSize() + headroom);
    active_ = ::setrlimit(RLIMIT_DATA, &lowered) == 0;
#else
    (void)headroom;
#endif
  }
  ~MemoryLimit() {
    if (active_) ::setrlimit(RLIMIT_DATA, &saved_);
  }
  MemoryLimit(const MemoryLimit&) = delete;
  MemoryLimit& operator=(const MemoryLimit&) = delete;

  // Whether the limit is in force (false under AddressSanitizer).
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  bool active_ = false;
};

}  // namespace vaelt::testing_support
