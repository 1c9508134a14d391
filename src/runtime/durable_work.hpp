// Work whose result must outlast the process, such as the one record the
// program keeps across runs. It runs off the caller's thread, one job at a
// time in the order queued, and the end of the process waits for it.
#pragma once

#include <chrono>
#include <functional>

namespace vaelt::runtime {

// Queues `job` behind the durable work queued before it, on a thread of its
// own. When no such thread can be started, `job` runs on the calling thread
// before this returns: late, but never lost. An exception that ends a job is
// reported (reportEscapedException) and the next job runs.
void queueDurableWork(std::function<void()> job);

// Waits until every job queued before this call has ended, at most `limit`.
// Gives whether they all ended. Called from a job, it waits for nothing: the
// jobs before it have ended, and the later ones would wait for it.
bool waitForDurableWork(std::chrono::milliseconds limit) noexcept;

}  // namespace vaelt::runtime
