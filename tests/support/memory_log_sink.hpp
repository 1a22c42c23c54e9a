// A log sink that keeps every line it is given, for failure messages of
// tests whose component takes a sink of its own (the speaker's diagnostics).
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/log.hpp"

namespace cvbgp::test {

class MemoryLogSink : public base::log::Sink {
 public:
  void write(std::string_view line) override {
    std::lock_guard lock(mu_);
    text_ += line;
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace cvbgp::test
