// The update road after "更新する" in the program's real window: the signed
// package from the loopback download host, refused or handed to a stand-in of
// the vendor's installer that starts the program again. The program runs with
// a temporary folder (TMPDIR) of the test's own, so every file the road
// writes can be seen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/download_host.hpp"
#include "e2e/odd_names.hpp"
#include "e2e/support/built_programs.hpp"
#include "e2e/support/harness.hpp"
#include "lib/base64/base64.hpp"
#include "support/files.hpp"
#include "support/full_pipe.hpp"
#include "support/keys/minisign_tool.hpp"
#include "support/zip_builder.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;
using https::Response;
namespace fs = std::filesystem;

constexpr auto kLoad = 30s;
constexpr const char* kPackagePath = "/desktop/Vaelt_1.4.0_x64-setup.exe";
const std::vector<std::string> kProgramArgs = {"first", "two words"};

// The vendor's installer as far as the program sees it: it records its
// working folder, its process id and its arguments (NUL after each), then
// starts the program again with the arguments after /ARGS.
constexpr const char* kNsisInstaller = R"(#!/bin/sh
printf '%s\0' "$PWD" "$$" "$@" > "$VAELT_E2E_RECORD.part" && mv "$VAELT_E2E_RECORD.part" "$VAELT_E2E_RECORD"
while [ $# -gt 0 ]; do
  arg=$1
  shift
  [ "$arg" = /ARGS ] && break
done
exec "$VAELT_E2E_PROGRAM" "$@"
)";

// msiexec as far as the program sees it: records like the installer above,
// then starts the program again with the arguments LAUNCHAPPARGS carries
// (the test's own, whose quoting the shell reads as msiexec would).
constexpr const char* kMsiexec = R"(#!/bin/sh
printf '%s\0' "$PWD" "$$" "$@" > "$VAELT_E2E_RECORD.part" && mv "$VAELT_E2E_RECORD.part" "$VAELT_E2E_RECORD"
launch=
for arg in "$@"; do
  case $arg in LAUNCHAPPARGS=*) launch=${arg#LAUNCHAPPARGS=} ;; esac
done
eval "set -- $launch"
exec "$VAELT_E2E_PROGRAM" "$@"
)";

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Entries split at NUL.
std::vector<std::string> splitRecord(const std::string& record) {
  std::vector<std::string> entries;
  std::string current;
  for (char c : record) {
    if (c == '\0') {
      entries.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return entries;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class UpdateRoadTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    // The program started again is a child of the program that ended: the
    // test must become its parent to see it end.
    auto adopting = adoptOrphans();
    ASSERT_TRUE(adopting) << adopting.error();
    tmp_ = harness().folders().root() / "tmp";
    record_ = harness().folders().scratch() / "installer-record";
    fs::create_directory(tmp_);
    auto path = builtProgram("vaelt-desktop-test");
    ASSERT_TRUE(path) << path.error();
    program_ = *path;
  }

  void TearDown() override {
    // A program started again is in the first one's process group, which the
    // first one's Process ends with the test; the one adopted goes first.
    restarted_.reset();
    EndToEndTest::TearDown();
  }

  // The base64 of the signature file the test key makes for `bytes`, with
  // the trusted comment the vendor's signing step writes.
  std::string sign(const std::vector<std::uint8_t>& bytes) {
    const auto file = keys_.path() / "package";
    const auto signature = keys_.path() / "package.sig";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const testing_support::MinisignTool tool{VAELT_MINISIGN};
    EXPECT_TRUE(tool.sign(VAELT_TEST_MINISIGN_KEY, file, signature,
                          "timestamp:1714564800\tfile:Vaelt_1.4.0_x64-setup.exe\tversion:1.4.0"));
    return base64::encode(testing_support::readFile(signature));
  }

  // The download host offering v1.4.0 `offers_` times (later starts hear
  // there is no update) with `signature`; the package's path answers
  // `package`.
  void offer(Response package, std::string signature) {
    host_ = startDownloadHost([this, signature = std::move(signature)](const https::Request&) {
      if (manifestsServed_++ >= offers_) return Response::empty(204);
      return Response::text(
          R"({"version":"v1.4.0","notes":"Fixes","platforms":{"windows-x86_64-nsis":{"url":")" +
          host_->url(kPackagePath, kDownloadHostName) + R"(","signature":")" + signature +
          R"("}}})");
    });
    ASSERT_TRUE(host_);
    host_->route(kPackagePath, std::move(package));
  }

  void offerSigned(const std::vector<std::uint8_t>& bytes) {
    offer(Response::text(std::string(bytes.begin(), bytes.end())), sign(bytes));
  }

  std::string dashboard() { return harness().standIn().url(StandIn::kBaseHost, "/dashboard"); }

  // The test build, with the test's temporary folder unless `extra` names
  // another; `passFds` as for Harness::launch.
  std::unique_ptr<Program> start(Environment extra = {},
                                 std::vector<std::pair<int, int>> passFds = {}) {
    extra.try_emplace("TMPDIR", tmp_.string());
    extra["VAELT_E2E_RECORD"] = record_.string();
    extra["VAELT_E2E_PROGRAM"] = program_.string();
    auto started = harness().launch(program_, extra, kProgramArgs, std::move(passFds));
    EXPECT_TRUE(started) << started.error();
    if (!started) return nullptr;
    return std::move(*started);
  }

  // Waits for the prompt and the dashboard, then clicks "更新する".
  void acceptUpdate(Program& program) {
    auto shown = program.channel.waitForEvent("dialog-shown", kLoad);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(program.channel.waitForEvent("load-finished", kLoad, 0, dashboard()));
    const Json* button = nullptr;
    for (const auto& candidate : shown->value["buttons"]) {
      if (candidate["label"] == "更新する") button = &candidate;
    }
    ASSERT_NE(button, nullptr) << shown->value.dump();
    ASSERT_TRUE(harness().screen().click((*button)["x"].get<int>(), (*button)["y"].get<int>()));
  }

  // The record the stand-in installer wrote: working folder, process id,
  // arguments.
  std::vector<std::string> waitForRecord() {
    for (const auto deadline = std::chrono::steady_clock::now() + kLoad;
         !fs::exists(record_) && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(100ms);
    }
    auto entries = splitRecord(testing_support::readFile(record_));
    EXPECT_GE(entries.size(), 2u) << "no record from the installer";
    return entries;
  }

  // The update task's end as the first program reports it.
  Json updateEnd(Program& program) {
    auto finished = program.channel.waitForEvent("update-finished", kLoad);
    EXPECT_TRUE(finished) << finished.error();
    return finished ? finished->value : Json();
  }

  // The one package folder in the temporary folder.
  fs::path packageFolder() {
    const auto names = namesIn(tmp_);
    EXPECT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    if (names.size() != 1) return {};
    EXPECT_TRUE(std::regex_match(names[0], std::regex("Vaelt-1\\.4\\.0-updater-[A-Za-z0-9]{6}")))
        << names[0];
    EXPECT_TRUE(fs::is_directory(tmp_ / names[0]));
    return tmp_ / names[0];
  }

  // The first program ends with status 0; another process starts with the
  // same arguments (`expectedPid` when the test knows it), opens its window
  // on the dashboard, hears there is no update, closes on the close command
  // and exits with status 0.
  void expectStartedAgain(Program& program, std::optional<pid_t> expectedPid = std::nullopt) {
    auto& channel = program.channel;
    ASSERT_EQ(program.process.waitFor(kLoad), (ExitStatus{.exited = true, .code = 0}));
    auto adopted = adoptRestarted(program, kLoad);
    ASSERT_TRUE(adopted) << adopted.error();
    restarted_.emplace(std::move(*adopted));
    const pid_t second = restarted_->pid();
    if (expectedPid) {
      EXPECT_EQ(second, *expectedPid);
    }
    std::vector<std::string> expected{program_.string()};
    expected.insert(expected.end(), kProgramArgs.begin(), kProgramArgs.end());
    EXPECT_EQ(
        splitRecord(testing_support::readFile("/proc/" + std::to_string(second) + "/cmdline")),
        expected);

    // Its own events only, from here on; its check may end before its
    // "ready".
    channel.watch(&*restarted_);
    auto loaded = channel.waitForEvent("load-finished", kLoad, 0, dashboard());
    ASSERT_TRUE(loaded) << loaded.error();
    auto checked = channel.waitForEvent("update-finished", kLoad);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->value["failure"], nullptr) << "the update is offered once only";
    ASSERT_TRUE(channel.close());
    EXPECT_EQ(restarted_->waitFor(kLoad), (ExitStatus{.exited = true, .code = 0}));
  }

  fs::path tmp_;
  fs::path record_;
  fs::path program_;
  testing_support::TempDir keys_;
  std::atomic<int> manifestsServed_{0};
  int offers_ = 1;
  std::unique_ptr<https::Server> host_;
  std::optional<Process> restarted_;  // the program started again
};

TEST_F(UpdateRoadTest, ARefusedPackageIsOneLineAndLeavesTheWindowAndTheDiskAlone) {
  struct Case {
    const char* name;
    bool missing;  // the package's path answers 404
    const char* line;
  };
  const Case cases[] = {
      {"missing", true, "`Download request failed with status: 404 Not Found`"},
      {"tampered", false, "The signature verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.reset();
    manifestsServed_ = 0;
    std::vector<std::uint8_t> package = bytesOf("MZ the vendor's installer");
    const std::string signature = sign(package);
    package[3] ^= 0x01;
    offer(c.missing ? Response::empty(404)
                    : Response::text(std::string(package.begin(), package.end())),
          signature);
    auto program = start();
    ASSERT_TRUE(program);
    auto& channel = program->channel;
    ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, dashboard()));
    auto before = channel.windowState();
    ASSERT_TRUE(before) << before.error();

    acceptUpdate(*program);
    const std::string line = std::string(kFailurePrefix) + c.line;
    // Nothing of the task comes after its end: a second line, a file.
    EXPECT_EQ(updateEnd(*program), (Json{{"event", "update-finished"},
                                         {"pid", program->process.pid()},
                                         {"failure", line},
                                         {"restart", false}}));
    EXPECT_TRUE(host_->waitForRequests(2, kLoad));
    EXPECT_EQ(host_->requests().back().target, kPackagePath);
    EXPECT_EQ(program->process.stderrLines(1), line + "\n");
    EXPECT_EQ(namesIn(tmp_), std::vector<std::string>{});

    auto after = channel.windowState();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->title, before->title);
    EXPECT_EQ(after->width, before->width);
    EXPECT_EQ(after->height, before->height);
    auto sum = channel.eval("6 * 7");
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_EQ(*sum, 42);
    ASSERT_TRUE(channel.navigate(harness().standIn().url(StandIn::kBaseHost, "/page/after")));
    EXPECT_TRUE(channel.waitForEvent("load-finished", kLoad, 0,
                                     harness().standIn().url(StandIn::kBaseHost, "/page/after")));
    ASSERT_TRUE(channel.close());
    EXPECT_EQ(program->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
  }
}

// Escape and the window manager's close end the prompt without a button:
// only "更新する" is yes, so the package that would install is never fetched.
TEST_F(UpdateRoadTest, APromptDismissedWithoutAButtonInstallsNothing) {
  enum class Dismissal { Escape, CloseRequest };
  const std::pair<const char*, Dismissal> cases[] = {
      {"Escape", Dismissal::Escape},
      {"the window manager's close", Dismissal::CloseRequest},
  };
  testing_support::ZipBuilder zip;
  zip.file("Vaelt-1.4.0-setup.exe", kNsisInstaller);
  const std::vector<std::uint8_t> package = zip.bytes();
  const std::string signature = sign(package);
  for (const auto& [name, dismissal] : cases) {
    SCOPED_TRACE(name);
    host_.reset();
    manifestsServed_ = 0;
    offer(Response::text(std::string(package.begin(), package.end())), signature);
    auto program = start();
    ASSERT_TRUE(program);
    auto& channel = program->channel;
    auto shown = channel.waitForEvent("dialog-shown", kLoad);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, dashboard()));
    ASSERT_FALSE(shown->value["buttons"].empty()) << shown->value.dump();
    const Json& button = shown->value["buttons"][0];
    const auto& screen = harness().screen();
    auto dialog =
        screen.windowAt(program->process.pid(), button["x"].get<int>(), button["y"].get<int>());
    ASSERT_TRUE(dialog) << dialog.error();
    auto dismissed = dismissal == Dismissal::Escape ? screen.pressKey(dialog->id, "Escape")
                                                    : screen.requestClose(dialog->id);
    ASSERT_TRUE(dismissed) << dismissed.error();

    EXPECT_EQ(updateEnd(*program), (Json{{"event", "update-finished"},
                                         {"pid", program->process.pid()},
                                         {"failure", nullptr},
                                         {"restart", false}}));
    std::vector<std::string> asked;
    for (const auto& request : host_->requests()) asked.push_back(request.target);
    EXPECT_EQ(asked, std::vector<std::string>{"/desktop/latest.json"});
    EXPECT_EQ(namesIn(tmp_), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(record_));
    EXPECT_EQ(program->process.stderrText(), "");
    auto sum = channel.eval("6 * 7");
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_EQ(*sum, 42);
    ASSERT_TRUE(channel.close());
    EXPECT_EQ(program->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
  }
}

TEST_F(UpdateRoadTest, AZipPackageIsUnpackedAndItsInstallerStartsTheProgramAgain) {
  testing_support::ZipBuilder zip;
  zip.file("Vaelt-1.4.0-setup.exe", kNsisInstaller).file("notes.txt", "Fixes\n", true);
  offerSigned(zip.bytes());
  auto program = start();
  ASSERT_TRUE(program);
  acceptUpdate(*program);

  const auto record = waitForRecord();
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record[0], fs::current_path().string()) << "the program's own working folder";
  EXPECT_EQ(std::vector<std::string>(record.begin() + 2, record.end()),
            (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "first", "two words"}));
  const fs::path folder = packageFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"Vaelt-1.4.0-setup.exe", "notes.txt"}));
  EXPECT_EQ(testing_support::readFile(folder / "notes.txt"), "Fixes\n");
  EXPECT_EQ(testing_support::readFile(folder / "Vaelt-1.4.0-setup.exe"), kNsisInstaller);
  // The hand-over ends the program with nothing on standard error; the
  // installer's own process becomes the program again.
  expectStartedAgain(*program, std::stoi(record[1]));
  EXPECT_EQ(program->process.stderrText(), "");
}

TEST_F(UpdateRoadTest, AnMsiPackageIsHandedToMsiexecOnThePath) {
  const fs::path bin = harness().folders().root() / "bin";
  fs::create_directory(bin);
  std::ofstream(bin / "msiexec.exe") << kMsiexec;
  fs::permissions(bin / "msiexec.exe", fs::perms::owner_all);
  std::vector<std::uint8_t> package{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (char c : std::string_view("compound file")) package.push_back(static_cast<std::uint8_t>(c));
  offerSigned(package);
  auto program = start({{"PATH", bin.string() + ":" + harness().environment().at("PATH")}});
  ASSERT_TRUE(program);
  acceptUpdate(*program);

  const auto record = waitForRecord();
  ASSERT_GE(record.size(), 2u);
  const fs::path folder = packageFolder();
  ASSERT_FALSE(folder.empty());
  const fs::path installer = folder / "Vaelt-1.4.0-installer.msi";
  EXPECT_EQ(std::vector<std::string>(record.begin() + 2, record.end()),
            (std::vector<std::string>{"/i", installer.string(), "/passive", "/promptrestart",
                                      "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=first \"two words\""}));
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{installer.filename().string()});
  const std::string written = testing_support::readFile(installer);
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), package);
  expectStartedAgain(*program, std::stoi(record[1]));
  EXPECT_EQ(program->process.stderrText(), "");
}

TEST_F(UpdateRoadTest, AnInstallerTheSystemCannotStartIsOneLineAndTheProgramStartsAgain) {
  offerSigned(bytesOf("MZ\x90 a Windows program"));
  auto program = start();
  ASSERT_TRUE(program);
  acceptUpdate(*program);
  const std::string line = std::string(kFailurePrefix) + "Exec format error (os error 8)";
  // The clean-up had closed the window: the program starts again rather than
  // go on without one.
  EXPECT_EQ(updateEnd(*program), (Json{{"event", "update-finished"},
                                       {"pid", program->process.pid()},
                                       {"failure", line},
                                       {"restart", true}}));
  EXPECT_EQ(firstLine(*program, kLoad), line + "\n");
  // The package folder went with the failed start: the next start may offer
  // the update again, and every try would leave one more behind.
  EXPECT_EQ(namesIn(tmp_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(record_));

  expectStartedAgain(*program);
  ASSERT_TRUE(host_->waitForRequests(3, kLoad)) << "not asked again at its start";
  EXPECT_EQ(host_->requests()[2].target, "/desktop/latest.json");
  // The program started again found no update and wrote nothing.
  EXPECT_EQ(program->process.stderrText(), line + "\n");
}

// Each start offers the update again while it is due, and each installer
// that cannot start brings the program back: no try may leave its package
// folder behind.
TEST_F(UpdateRoadTest, ThreeFailedHandOversLeaveNoPackageFolder) {
  offers_ = 3;
  offerSigned(bytesOf("MZ\x90 a Windows program"));
  auto program = start();
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  const std::string line = std::string(kFailurePrefix) + "Exec format error (os error 8)";
  Process* current = &program->process;
  std::vector<pid_t> started{current->pid()};
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    // The pointer still rests where the last prompt had its button, and a
    // move there would never be seen to happen.
    const auto moved = run("xdotool", {"mousemove", "0", "0"}, entries(harness().environment()),
                           harness().folders().scratch(), kLoad);
    ASSERT_TRUE(moved && moved->status == (ExitStatus{.exited = true, .code = 0}));
    acceptUpdate(*program);
    EXPECT_EQ(updateEnd(*program), (Json{{"event", "update-finished"},
                                         {"pid", current->pid()},
                                         {"failure", line},
                                         {"restart", true}}));
    EXPECT_EQ(namesIn(tmp_), std::vector<std::string>{});
    ASSERT_EQ(current->waitFor(kLoad), (ExitStatus{.exited = true, .code = 0}));
    // The next start, known by a process id not seen before.
    channel.watch(nullptr);
    auto ready = channel.waitFor(
        [&](const Json& event) {
          return event.is_object() && event.value("event", "") == "ready" &&
                 std::ranges::find(started, writerOf(event)) == started.end();
        },
        kLoad);
    ASSERT_TRUE(ready) << ready.error();
    auto adopted = Process::adopt(writerOf(ready->value), program->process.stdoutPath(),
                                  program->process.stderrPath());
    ASSERT_TRUE(adopted) << adopted.error();
    restarted_.emplace(std::move(*adopted));
    current = &*restarted_;
    started.push_back(current->pid());
    channel.watch(current);
  }
  auto checked = channel.waitForEvent("update-finished", kLoad);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->value["failure"], nullptr) << "offered three times only";
  ASSERT_TRUE(channel.close());
  EXPECT_EQ(current->waitFor(kLoad), (ExitStatus{.exited = true, .code = 0}));
  EXPECT_EQ(namesIn(tmp_), std::vector<std::string>{});
  EXPECT_EQ(program->process.stderrText(), line + "\n" + line + "\n" + line + "\n");
}

// A temporary folder's name is the user's, not the program's: whatever it
// holds, the failure line stays one line of UTF-8, and the task still ends.
TEST_F(UpdateRoadTest, ATemporaryFolderWithAnOddNameGivesOneCleanLine) {
  for (const auto& c : oddFolderNames()) {
    SCOPED_TRACE(c.what);
    host_.reset();
    manifestsServed_ = 0;
    offerSigned(bytesOf("MZ the vendor's installer"));
    // A file where the folder would be: no package folder can be made in it.
    const fs::path file = harness().folders().root() / c.name;
    std::ofstream(file) << "not a folder";
    auto program = start({{"TMPDIR", file.string()}});
    ASSERT_TRUE(program);
    acceptUpdate(*program);
    const Json end = updateEnd(*program);
    ASSERT_TRUE(end.is_object());
    EXPECT_EQ(end["restart"], false);
    EXPECT_TRUE(end["failure"].is_string()) << end.dump();
    const std::string line = std::regex_replace(
        program->process.stderrLines(1), std::regex("-updater-[A-Za-z0-9]{6}"), "-updater-XXXXXX");
    EXPECT_EQ(line, std::string(kFailurePrefix) + "Not a directory (os error 20) at path \"" +
                        harness().folders().root().string() + "/" + c.shown +
                        "/Vaelt-1.4.0-updater-XXXXXX\"\n");
    ASSERT_TRUE(program->channel.close());
    EXPECT_EQ(program->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
  }
}

// Standard error a pipe that nobody reads, full: the line is lost, and the
// restart that follows it comes all the same.
TEST_F(UpdateRoadTest, AFullStandardErrorDoesNotHoldUpTheRestartAfterAFailedStart) {
  const testing_support::FullPipe standardError;
  ASSERT_GE(standardError.writer(), 0);
  offerSigned(bytesOf("MZ\x90 a Windows program"));
  auto program = start({}, {{standardError.writer(), 2}});
  ASSERT_TRUE(program);
  acceptUpdate(*program);
  EXPECT_EQ(updateEnd(*program)["restart"], true);
  expectStartedAgain(*program);
}

}  // namespace
}  // namespace vaelt::e2e
