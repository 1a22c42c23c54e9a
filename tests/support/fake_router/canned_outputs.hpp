// The fake router's default operational outputs, in the shapes a Junos
// router prints and the readers parse.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "support/fake_router/fake_router.hpp"

namespace cvbgp::test::fake {

std::map<std::string, FakeRouter::Reply, std::less<>> canned_outputs();

}  // namespace cvbgp::test::fake
