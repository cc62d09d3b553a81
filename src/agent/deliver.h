// The background deliverable job: a large piece of work (document, report,
// deck, small program) handed to the local document engine. It reports to
// the page through its own events; nobody waits for it.
#pragma once

#include <string>

#include "platform/app_handle.h"

namespace kelo {

// Runs the job to its end: "kelo-progress" events for its phases, one
// "kelo-done" event with the final text. Every failure is told through that
// text.
void deliver_pipeline(SharedAppHandle app, std::string goal);

// Starts deliver_pipeline on a detached thread of its own and returns at once.
void start_deliver_pipeline(SharedAppHandle app, std::string goal);

} // namespace kelo
