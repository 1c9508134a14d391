#include "lib/io/write.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "support/files.hpp"

namespace vaelt::io {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(WriteAll, WritesAWholeFile) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "f";
  const auto bytes = pattern(3 << 20);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(writeAll(fd, bytes).has_value());
  ::close(fd);
  const std::string back = testing_support::readFile(path);
  EXPECT_TRUE(back == std::string(bytes.begin(), bytes.end()));
}

// A pipe takes at most its capacity per call, so a large buffer arrives in
// short writes, and a signal that lands while the writer waits interrupts
// it; every byte must arrive once, in order.
TEST(WriteAll, GoesOnAfterShortAndInterruptedWrites) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocked write returns with EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  const auto bytes = pattern(1 << 20);
  std::expected<void, Error> result;
  std::thread writer([&] { result = writeAll(fds[1], bytes); });
  std::string received;
  char buffer[4096];
  for (int round = 0;; ++round) {
    if (round % 16 == 0) ::pthread_kill(writer.native_handle(), SIGUSR1);
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    ASSERT_GE(got, 0);
    received.append(buffer, static_cast<std::size_t>(got));
    if (received.size() == bytes.size()) break;
  }
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_TRUE(result.has_value());
  EXPECT_TRUE(received == std::string(bytes.begin(), bytes.end()));
}

TEST(WriteAll, GivesTheSystemsError) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  const auto bytes = pattern(10);
  const auto broken = writeAll(fds[1], bytes);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(fds[1]);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().text(), "Broken pipe (os error 32)");

  const auto closed = writeAll(-1, bytes);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().osCode(), EBADF);
}

TEST(WriteAll, NothingToWriteIsDone) { EXPECT_TRUE(writeAll(-1, {}).has_value()); }

}  // namespace
}  // namespace vaelt::io
