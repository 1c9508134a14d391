/*
 * Starts real threads through startThread and checks, from inside each one, the stack size and
 * names the system gave it; a stack no system can reserve must come back as a SystemError. Locals
 * are filled inside the thread and read only after join returns.
 */
#include "runtime/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>

#include "runtime/report.hpp"

namespace vaelt::runtime {
namespace {

TEST(Thread, RunsWithTheAskedStackAndItsNameThenJoins) {
  std::size_t stack = 0;
  std::string systemName;
  std::string reportName;
  auto thread = startThread("generate application context", 8 * 1024 * 1024, [&] {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &stack);
      pthread_attr_destroy(&attributes);
    }
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    systemName = name;
    reportName = currentThreadName();
  });
  ASSERT_TRUE(thread) << thread.error().debugForm();
  ASSERT_TRUE(thread->join());
  // At least, not equal, since the system may round the asked size up.
  EXPECT_GE(stack, std::size_t{8 * 1024 * 1024});
  EXPECT_EQ(systemName, "generate applic");  // the system's 15-byte limit
  EXPECT_EQ(reportName, "generate application context");
}

TEST(Thread, ANameIsCutOnACharacterBoundary) {
  std::string systemName;
  // In UTF-8 the a is one byte and each katakana three: four katakana bring the name to 13 bytes,
  // and a fifth would make 16, past the 15 the system keeps.
  auto thread = startThread("aコンテキスト", 1 << 20, [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    systemName = name;
  });
  ASSERT_TRUE(thread);
  ASSERT_TRUE(thread->join());
  EXPECT_EQ(systemName, "aコンテキ");  // 13 bytes: the 15th is inside the next character
}

TEST(Thread, ARefusedStartGivesTheSystemError) {
  // No system can reserve half of the address space for one stack.
  auto thread = startThread("huge", std::size_t{1} << 62, [] {});
  ASSERT_FALSE(thread);
  EXPECT_NE(thread.error().code, 0);
  EXPECT_NE(thread.error().debugForm().find("SystemError { code: "), std::string::npos);
  EXPECT_NE(thread.error().text().find(" (os error "), std::string::npos);
}

}  // namespace
}  // namespace vaelt::runtime
