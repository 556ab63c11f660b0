#pragma once

// The tree helpers of trevo's own tests, under the names these tests use.

#include <string>
#include <vector>

#include "tree_test_support.hpp"

namespace routebells_test {

using namespace tollary::trevo;
using lines = std::vector<std::string>;

using trevo_test::capture_stream;
using trevo_test::nm;
using trevo_test::tree;

} // namespace routebells_test
