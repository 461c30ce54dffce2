// The main queue: work that must run on the process's main thread. Other
// threads post blocks; the main thread runs them while it waits for an
// asynchronous command. post() is thread-safe; serve() is for the main thread.
#pragma once

#include <chrono>
#include <functional>

namespace qf::cli::MainQueue {

void post(std::function<void()> block);

// Runs posted blocks as they arrive until `slice` has passed.
void serve(std::chrono::milliseconds slice);

}  // namespace qf::cli::MainQueue
