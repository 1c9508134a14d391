/*
 * Checks, case by case, both text forms of each ShellError factory: description() names its
 * subject in backticks before the detail, and debugForm() prints the variant name with its
 * arguments as quoted strings.
 */
#include "desktop/shell_error.hpp"

#include <gtest/gtest.h>

namespace vaelt::desktop {
namespace {

TEST(ShellError, DescriptionsNameTheirSubjectAndDebugFormsQuoteIt) {
  struct Case {
    ShellError error;
    const char* description;
    const char* debugForm;
  };
  // The window case shows that debugForm escapes a double quote as \" and a backslash as \\, while
  // description keeps the detail verbatim; the toolkit case keeps a trailing space unchanged.
  const Case cases[] = {
      {ShellError::facilityInit("updater", "missing field `pubkey`"),
       "failed to initialize facility `updater`: missing field `pubkey`",
       R"(FacilityInit("updater", "missing field `pubkey`"))"},
      {ShellError::duplicateLabel("main"), "a window or web view labelled `main` already exists",
       R"(DuplicateLabel("main"))"},
      {ShellError::toolkitInit("cannot open display: "),
       "failed to start the windowing toolkit: cannot open display: ",
       R"(ToolkitInit("cannot open display: "))"},
      {ShellError::windowCreation("main", R"(no "view" \ here)"),
       R"(failed to create the window `main`: no "view" \ here)",
       R"(WindowCreation("main", "no \"view\" \\ here"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.description(), c.description);
    EXPECT_EQ(c.error.debugForm(), c.debugForm);
  }
}

}  // namespace
}  // namespace vaelt::desktop
