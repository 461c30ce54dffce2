#include "engine/core/in_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

namespace qf {
namespace {

// A flag one thread raises and others wait for.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void waitOpen() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// The first job finishes only after the last has: the answers still come
// in the jobs' order.
TEST(InOrder, AnswersComeInTheOrderGivenWhenLaterJobsFinishFirst) {
  Gate lastDone;
  std::vector<std::string> finished;
  std::mutex finishedLock;
  const auto note = [&](const std::string& what) {
    std::lock_guard lock(finishedLock);
    finished.push_back(what);
  };
  std::vector<std::function<std::string()>> jobs;
  jobs.emplace_back([&] {
    lastDone.waitOpen();
    note("first");
    return std::string("first");
  });
  jobs.emplace_back([&] { return std::string("second"); });
  jobs.emplace_back([&] {
    note("third");
    lastDone.open();
    return std::string("third");
  });
  InOrder<std::string> answers(std::move(jobs), 3, 3);

  std::vector<std::string> taken;
  while (answers.more()) taken.push_back(answers.next());

  EXPECT_EQ(taken, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(finished, (std::vector<std::string>{"third", "first"}));
}

// A job that fails gives its failure to its own answer; the answers of the
// jobs around it are theirs.
TEST(InOrder, AFailingJobFailsItsOwnAnswerOnly) {
  std::vector<std::function<int()>> jobs;
  for (int i = 0; i < 9; ++i) {
    jobs.emplace_back([i]() -> int {
      if (i == 4) throw std::runtime_error("job 4 failed");
      return i * 10;
    });
  }
  InOrder<int> answers(std::move(jobs), 4, 2);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    if (i == 4) {
      EXPECT_THROW(answers.next(), std::runtime_error);
    } else {
      EXPECT_EQ(answers.next(), i * 10);
    }
  }
  EXPECT_FALSE(answers.more());
}

// However many threads, a job starts only once the answer `ahead` places
// before it was asked for: answers never pile up past `ahead`.
TEST(InOrder, NoMoreThanAheadAnswersWaitForTheCaller) {
  constexpr int kJobs = 40;
  constexpr size_t kAhead = 3;
  std::atomic<int> asking{-1};  // the answer the caller asks for, set before it asks
  std::atomic<int> tooEarly{0};
  std::vector<std::function<int()>> jobs;
  for (int i = 0; i < kJobs; ++i) {
    jobs.emplace_back([&, i] {
      if (i - static_cast<int>(kAhead) > asking.load()) ++tooEarly;
      return i;
    });
  }
  InOrder<int> answers(std::move(jobs), 8, kAhead);
  for (int i = 0; i < kJobs; ++i) {
    asking = i;
    EXPECT_EQ(answers.next(), i);
  }
  EXPECT_EQ(tooEarly.load(), 0);
}

// Dropped with answers not taken: no job starts past `ahead`, those
// running finish, and nothing waits for an answer.
TEST(InOrder, DroppedEarlyItStartsNoMoreJobs) {
  std::atomic<int> ran{0};
  {
    std::vector<std::function<int()>> jobs;
    for (int i = 0; i < 100; ++i) jobs.emplace_back([&, i] {
      ++ran;
      return i;
    });
    InOrder<int> answers(std::move(jobs), 4, 2);
    EXPECT_EQ(answers.next(), 0);
  }
  EXPECT_LE(ran.load(), 3);
}

}  // namespace
}  // namespace qf
