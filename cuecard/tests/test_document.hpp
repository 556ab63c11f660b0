#pragma once

#include "locked_xml_document.hpp"

namespace tollary::cuecard::testing {

using trevo_test::test_document;

} // namespace tollary::cuecard::testing
