#include "update/install.hpp"

#include <optional>
#include <utility>

#include "desktop/failure.hpp"
#include "desktop/open_file.hpp"
#include "runtime/durable_work.hpp"
#include "update/exception_failure.hpp"
#include "update/installer_command.hpp"
#include "update/package.hpp"

namespace vaelt::update {

UpdaterError startInstaller(const InstallerFile& installer, const UpdateOffer& offer) {
  const InstallerCommand command = installerCommand(installer, offer);
  // The installer starts the program again, which reads what this one recorded.
  (void)runtime::waitForDurableWork(desktop::kDurableWorkPatience);
  auto started = desktop::openFileWithParameters(command.file, command.parameters);
  // The installer replaces this program's files and starts it again; this
  // process must be gone and nothing else of it may run.
  if (started) desktop::exitProcess(0);
  // The restarted program offers the update again: a folder left now would
  // be one more with every try.
  UpdaterError failure = error::IoFailure{std::move(started.error())};
  if (auto left = removePackageFolder(installer.folder, installer.folderLock.get())) {
    failure.setLeftBehind(std::move(*left));
  }
  return failure;
}

UpdaterError installPackage(const UpdateOffer& offer, std::span<const std::uint8_t> packageBytes) {
  const auto kind = packageKind(packageBytes);
  if (!kind) return error::UnknownPackageType{};
  auto installer = prepareInstaller(*kind, offer, packageBytes);
  if (!installer) return std::move(installer.error());
  if (offer.onBeforeExit) offer.onBeforeExit();
  return startInstaller(*installer, offer);
}

void applyUpdate(const UpdateOffer& offer, ChunkCallback onChunk, FinishedCallback onFinished,
                 std::function<void(std::expected<void, UpdaterError>)> done) {
  download(offer, std::move(onChunk), std::move(onFinished),
           [&offer, done = std::move(done)](std::expected<buffer::ByteBuffer, UpdaterError> bytes) {
             if (!bytes) return done(std::unexpected(std::move(bytes.error())));
             std::optional<UpdaterError> installed;
             try {
               installed = installPackage(offer, bytes->bytes());
             } catch (...) {
               installed = failureOfException(std::current_exception());
             }
             UpdaterError failure = std::move(*installed);
             // The bytes go before the task hears of the failure.
             bytes = std::unexpected(failure);
             done(std::unexpected(std::move(failure)));
           });
}

}  // namespace vaelt::update
