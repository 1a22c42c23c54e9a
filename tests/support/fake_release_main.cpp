// A stand-in for a cv-bgp build on a release channel. Its behaviour is
// written in its own tail (see fake_release.hpp), so that one program can be
// any of the builds a test serves:
//   "version <v>"  prints "cv-bgp <v> (built test)" and exits 0
//   "exit1"        prints the version line and exits 1
//   "hang"         never ends
//   "other"        prints text that is no version line
// With CVBGP_FAKE_RELEASE_RECORD set it first writes its arguments and then
// its environment there, one per line, each list ended by a line "--".
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (const char* record = std::getenv("CVBGP_FAKE_RELEASE_RECORD")) {
    std::ofstream out(record, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    out << "--\n";
    for (char** e = environ; *e; ++e) out << *e << "\n";
    out << "--\n";
  }
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  const std::string marker = "\nCVBGP-FAKE-RELEASE-MODE=";
  std::string mode = "version test";
  if (auto at = bytes.rfind(marker); at != std::string::npos) {
    auto start = at + marker.size();
    mode = bytes.substr(start, bytes.find('\n', start) - start);
  }
  if (mode == "hang") {
    for (;;) ::pause();
  }
  if (mode == "other") {
    std::cout << "usage: something else\n";
    return 0;
  }
  std::string version = mode.starts_with("version ") ? mode.substr(8) : "test";
  std::cout << "cv-bgp " << version << " (built test)\n";
  return mode == "exit1" ? 1 : 0;
}
