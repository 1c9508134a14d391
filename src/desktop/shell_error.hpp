// The error value of the desktop shell's operations.
#pragma once

#include <string>

namespace vaelt::desktop {

class ShellError {
 public:
  enum class Kind {
    // The windowing toolkit could not start (no display, for one).
    ToolkitInit,
    // A facility refused its settings when it was registered.
    FacilityInit,
    // A window or web view with the label exists already.
    DuplicateLabel,
    // The window or its web view could not be created.
    WindowCreation,
  };

  static ShellError toolkitInit(std::string detail);
  static ShellError facilityInit(std::string facility, std::string complaint);
  static ShellError duplicateLabel(std::string label);
  static ShellError windowCreation(std::string label, std::string detail);

  Kind kind() const { return kind_; }

  // A sentence for people, e.g. "a window labelled `main` already exists".
  std::string description() const;
  // The kind and its details, e.g. DuplicateLabel("main").
  std::string debugForm() const;

  friend bool operator==(const ShellError&, const ShellError&) = default;

 private:
  ShellError(Kind kind, std::string subject, std::string detail)
      : kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)) {}

  Kind kind_;
  std::string subject_;
  std::string detail_;
};

}  // namespace vaelt::desktop
