#include "main/program.hpp"

#include <gtest/gtest.h>

#include "shell/setup.hpp"

namespace vaelt::program {
namespace {

TEST(Program, RegistersTheOpenerThenTheDialogAndSetsTheSetupHook) {
  const desktop::Builder builder = assembleBuilder();
  EXPECT_EQ(builder.facilityNames(), (std::vector<std::string_view>{"opener", "dialog"}));
  using Hook = std::expected<void, desktop::ShellError> (*)(desktop::App&);
  const Hook* hook = builder.setupHook().target<Hook>();
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(*hook, &shell::runSetup);
}

}  // namespace
}  // namespace vaelt::program
