// The entry point's body: flags, configuration, logging, BGP, the run mode,
// then waiting for SIGINT or SIGTERM. Returns the exit status.
#pragma once

namespace cvbgp::cmd {

int run(int argc, char** argv);

}  // namespace cvbgp::cmd
