/*
 * Sorts failed requests into those worth sending again and the rest, and sleeps out the pause
 * between two attempts in the calling thread.
 */
#include "engine/offsite/s3_retry.h"

#include <thread>

#include "engine/offsite/s3_multipart.h"

namespace qf::S3Retry {

bool retryable(const S3Error& e) {
  return e.kind == S3Error::Kind::transport ||
         (e.kind == S3Error::Kind::http && (e.status >= 500 || e.status == 429));
}

bool pause(int attemptsMade, SteadyClock::time_point deadline, const std::atomic<bool>* stop) {
  const auto until = SteadyClock::now() + S3Multipart::retryPause(attemptsMade);
  // Checked before any sleep, so a pause that cannot end in time costs no waiting.
  if (until > deadline) return false;
  // In short steps, so that a stop ends the wait.
  while (SteadyClock::now() < until) {
    if (stop && *stop) return false;
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(std::chrono::milliseconds(100),
                                                                until - SteadyClock::now()));
  }
  return !(stop && *stop);
}

}  // namespace qf::S3Retry
