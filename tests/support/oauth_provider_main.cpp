// cvbgp-oauth-standin: the stand-in account service on loopback, for trying
// the console locally. It signs in one administrator without a password:
// never expose it beyond the local machine.
//
//   cvbgp-oauth-standin [-listen 127.0.0.1:8089] [-client-id ID] [-client-secret SECRET]
//                       [-account-name NAME] [-roa-feed PATH]
//
// The client secret may come from CVBGP_STANDIN_CLIENT_SECRET instead, which
// keeps it off the command line that every local user can read.
// -account-name sets the account's profile name, the user name the console shows.
// -roa-feed answers an empty ROA feed at PATH, for a demo without the Internet.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "support/oauth_provider.hpp"

int main(int argc, char** argv) {
  cvbgp::test::OAuthProvider::Options options;
  options.listen = "127.0.0.1:8089";
  options.account.profile_name = "Local Operator";
  if (const char* secret = std::getenv("CVBGP_STANDIN_CLIENT_SECRET"); secret != nullptr && *secret != '\0')
    options.client_secret = secret;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "-listen") {
      options.listen = argv[i + 1];
    } else if (flag == "-client-id") {
      options.client_id = argv[i + 1];
    } else if (flag == "-client-secret") {
      options.client_secret = argv[i + 1];
    } else if (flag == "-account-name") {
      options.account.profile_name = argv[i + 1];
    } else if (flag == "-roa-feed") {
      options.roa_feed_path = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "flag %s needs a value\n", argv[argc - 1]);
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server thread starts
  try {
    cvbgp::test::OAuthProvider provider(options);
    std::printf("cvbgp-oauth-standin: local trial sign-in on %s (client id %s)\n", provider.url("").c_str(),
                options.client_id.c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cvbgp-oauth-standin: %s\n", e.what());
    return 1;
  }
  return 0;
}
