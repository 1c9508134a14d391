// The product's test hooks: nothing. This file stays a library member of its
// own, so that an executable linking the control channel's definitions never
// pulls it in beside them.
#include "desktop/test_hooks.hpp"

namespace vaelt::desktop::test_hooks {

void reachedStartupPhase(StartupPhase /*phase*/) {}

void updateTaskEnded(std::optional<std::string_view> /*failureLine*/, bool /*restart*/) {}

}  // namespace vaelt::desktop::test_hooks
