// S3Retry: how the requests of a started multipart upload (its parts, its
// completion, its proving HEAD) are sent again. A request that got no answer,
// or a 5xx or 429 answer, is sent again after a pause (S3Multipart::retryPause)
// for as long as the pause ends before the file's deadline; any other answer
// is final.
//
// Thread safety: stateless; the waits block only the calling thread.
#pragma once

#include <atomic>
#include <chrono>

#include "engine/offsite/s3_client.h"

namespace qf::S3Retry {

using SteadyClock = std::chrono::steady_clock;

bool retryable(const S3Error& e);

// After `attemptsMade` attempts: waits the pause and gives true, or gives
// false at once when the pause would end past `deadline`. A `stop` that is
// set (before or while waiting) gives false.
bool pause(int attemptsMade, SteadyClock::time_point deadline, const std::atomic<bool>* stop);

// Calls `attempt` (giving a Result whose error is an S3Error) until it
// succeeds, fails for good, or pause gives false; the last outcome.
template <class Attempt>
auto untilDeadline(Attempt&& attempt, SteadyClock::time_point deadline,
                   const std::atomic<bool>* stop = nullptr) {
  for (int made = 1;; ++made) {
    auto outcome = attempt();
    if (outcome.ok() || !retryable(outcome.error()) || !pause(made, deadline, stop)) return outcome;
  }
}

}  // namespace qf::S3Retry
