// What a run mode built and started, kept until the process ends: its tasks
// hold references into it.
#pragma once

namespace cvbgp::cmd {

class RunningMode {
 public:
  virtual ~RunningMode() = default;
};

}  // namespace cvbgp::cmd
