#include "runtime/report.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "runtime/runtime.hpp"
#include "support/standard_error.hpp"

namespace vaelt::runtime {
namespace {

// A failure report places itself from the project root, whatever the path
// of the checkout it was built from (one under a folder named "src" or
// "tests" included): made in a test, and made in the program itself.
TEST(FailureReport, PlacesItselfFromTheProjectRoot) {
  struct Case {
    std::function<void()> report;
    std::string firstLine;  // up to the column
  };
  const Case cases[] = {
      {[] { reportFailure("from a test"); },
       "thread 'main' failed at tests/runtime/report_test.cpp:" + std::to_string(__LINE__ - 1) +
           ":"},
      {[] { reportEscapedException(std::make_exception_ptr(std::runtime_error("x"))); },
       "thread 'main' failed at src/runtime/runtime.cpp:"},
  };
  for (const auto& c : cases) {
    testing_support::StandardErrorCapture captured;
    c.report();
    const std::string written = captured.text();
    EXPECT_TRUE(written.starts_with(c.firstLine)) << written;
  }
}

}  // namespace
}  // namespace vaelt::runtime
