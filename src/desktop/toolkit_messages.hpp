// The toolkit's own messages on standard error.
#pragma once

namespace vaelt::desktop {

// Has the toolkit's log messages and its printerr text go through the
// program's writer of failure lines, each one clean line, so that no
// warning of the toolkit can hold a thread on standard error. The toolkit
// still formats its messages and decides which are shown (G_MESSAGES_DEBUG),
// and a fatal one still ends the process, once its line had a bounded time
// to go out. Call once, early, before the toolkit starts; later calls do
// nothing.
void routeToolkitMessages() noexcept;

}  // namespace vaelt::desktop
