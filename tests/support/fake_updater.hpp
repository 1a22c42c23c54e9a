// A self-updater whose check answers what the test set, counting the calls.
// Header-only; the test links cvbgp_update.
#pragma once

#include <atomic>
#include <mutex>

#include "update/updater.hpp"

namespace cvbgp::test {

class FakeUpdater : public update::Updater {
 public:
  using Answer = std::expected<update::ManualResult, update::CheckError>;

  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }
  void set_status(update::Status s) {
    std::lock_guard lock(mu_);
    status_ = std::move(s);
  }
  int checks() const { return checks_; }

  Answer check_now(const base::Context&) override {
    ++checks_;
    std::lock_guard lock(mu_);
    return answer_;
  }
  update::Status status() const override {
    std::lock_guard lock(mu_);
    return status_;
  }

 private:
  mutable std::mutex mu_;
  Answer answer_ = update::ManualResult{};
  update::Status status_;
  std::atomic<int> checks_{0};
};

}  // namespace cvbgp::test
