// A Notifier that keeps every notification it is given, for tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/notifier.h"

namespace qf::testing {

class RecordingNotifier final : public Notifier {
 public:
  struct Shown {
    std::string title;
    std::string message;
    bool operator==(const Shown&) const = default;
  };

  void notify(const std::string& title, const std::string& message) override {
    std::lock_guard<std::mutex> hold(mu_);
    shown_.push_back({title, message});
  }

  // Returns a copy made under the lock, so a test can walk through it while other threads still
  // call notify; later notifications do not show up in that copy.
  std::vector<Shown> shown() const {
    std::lock_guard<std::mutex> hold(mu_);
    return shown_;
  }

 private:
  // mutable so that the const shown() can lock it.
  mutable std::mutex mu_;
  std::vector<Shown> shown_;
};

}  // namespace qf::testing
