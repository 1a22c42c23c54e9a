#include "cmd/cv-bgp/app.hpp"

int main(int argc, char** argv) { return cvbgp::cmd::run(argc, argv); }
