#include "lib/io/descriptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace vaelt::io {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// A descriptor that is closed twice closes whatever took its number in
// between: here a file opened after the first close, which must survive the
// moved-from owner.
TEST(Descriptor, ClosesOnceWhateverOwnsItLast) {
  const int fd = openNull();
  ASSERT_GE(fd, 0);
  int reused = -1;
  {
    Descriptor first(fd);
    {
      const Descriptor second(std::move(first));
      EXPECT_EQ(second.get(), fd);
      EXPECT_LT(first.get(), 0);
      EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd));
    reused = openNull();
    ASSERT_EQ(reused, fd);
  }
  EXPECT_TRUE(isOpen(reused));
  ::close(reused);
}

TEST(Descriptor, AssignmentClosesWhatItHeldAndTakesTheOther) {
  const int held = openNull();
  const int taken = openNull();
  ASSERT_GE(held, 0);
  ASSERT_GE(taken, 0);
  {
    Descriptor owner(held);
    Descriptor other(taken);
    owner = std::move(other);
    EXPECT_FALSE(isOpen(held));
    EXPECT_EQ(owner.get(), taken);
    EXPECT_LT(other.get(), 0);
    EXPECT_TRUE(isOpen(taken));
  }
  EXPECT_FALSE(isOpen(taken));
}

TEST(Descriptor, ReleaseHandsTheNumberToTheCaller) {
  const int fd = openNull();
  ASSERT_GE(fd, 0);
  {
    Descriptor owner(fd);
    EXPECT_EQ(owner.release(), fd);
    EXPECT_LT(owner.get(), 0);
  }
  EXPECT_TRUE(isOpen(fd));
  ::close(fd);
}

}  // namespace
}  // namespace vaelt::io
