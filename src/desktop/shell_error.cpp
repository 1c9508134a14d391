/*
 * Builds shell errors through one named constructor per kind and prints them two ways:
 * description() as a sentence for people, debugForm() as the kind's name with its quoted fields.
 * Each error keeps a subject, which is the facility or window label, and a detail. ToolkitInit has
 * an empty subject and DuplicateLabel an empty detail, so each renderer's switch prints only the
 * fields its kind fills.
 */
#include "desktop/shell_error.hpp"

#include "lib/text/quote.hpp"

namespace vaelt::desktop {

ShellError ShellError::toolkitInit(std::string detail) {
  return ShellError(Kind::ToolkitInit, {}, std::move(detail));
}

ShellError ShellError::facilityInit(std::string facility, std::string complaint) {
  return ShellError(Kind::FacilityInit, std::move(facility), std::move(complaint));
}

ShellError ShellError::duplicateLabel(std::string label) {
  return ShellError(Kind::DuplicateLabel, std::move(label), {});
}

ShellError ShellError::windowCreation(std::string label, std::string detail) {
  return ShellError(Kind::WindowCreation, std::move(label), std::move(detail));
}

// The switch has one case per kind and no default; the empty text after it is returned only for a
// value outside the four kinds.
std::string ShellError::description() const {
  switch (kind_) {
    case Kind::ToolkitInit:
      return "failed to start the windowing toolkit: " + detail_;
    case Kind::FacilityInit:
      return "failed to initialize facility `" + subject_ + "`: " + detail_;
    case Kind::DuplicateLabel:
      return "a window or web view labelled `" + subject_ + "` already exists";
    case Kind::WindowCreation:
      return "failed to create the window `" + subject_ + "`: " + detail_;
  }
  return {};
}

// Each field goes through text::quoted, so a label "main" prints as DuplicateLabel("main") and an
// empty detail still shows as a quoted field.
std::string ShellError::debugForm() const {
  switch (kind_) {
    case Kind::ToolkitInit:
      return "ToolkitInit(" + text::quoted(detail_) + ")";
    case Kind::FacilityInit:
      return "FacilityInit(" + text::quoted(subject_) + ", " + text::quoted(detail_) + ")";
    case Kind::DuplicateLabel:
      return "DuplicateLabel(" + text::quoted(subject_) + ")";
    case Kind::WindowCreation:
      return "WindowCreation(" + text::quoted(subject_) + ", " + text::quoted(detail_) + ")";
  }
  return {};
}

}  // namespace vaelt::desktop
