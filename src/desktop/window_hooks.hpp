// The two hooks a window may be given: one asked about every top-level
// navigation, one about every request of a page to open a new window.
#pragma once

#include <functional>
#include <memory>

namespace vaelt::url {
class Url;
}

namespace vaelt::desktop {

// The answer to a new-window request.
enum class NewWindowResponse {
  // The web view opens a window of its own for the request.
  Allow,
  // The hook has built the window itself.
  Create,
  // No window opens; the page keeps its window and its page.
  Deny,
};

// The features of a requested window, passed by value to the new-window hook.
// They hold two references to objects of the web view (the requested window's
// properties and the request itself), released when the value is destroyed;
// the program's rules never read them.
class WindowFeatures {
 public:
  WindowFeatures() = default;
  WindowFeatures(std::shared_ptr<void> properties, std::shared_ptr<void> request)
      : properties_(std::move(properties)), request_(std::move(request)) {}

  // Drops both references before the value itself goes.
  void release() {
    properties_.reset();
    request_.reset();
  }

 private:
  std::shared_ptr<void> properties_;
  std::shared_ptr<void> request_;
};

// True allows the navigation, false cancels it. Called on the main thread.
using NavigationHook = std::function<bool(const url::Url& target)>;

// Called on the main thread; owns the features it is given.
using NewWindowHook = std::function<NewWindowResponse(const url::Url& target, WindowFeatures)>;

}  // namespace vaelt::desktop
