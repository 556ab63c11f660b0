#pragma once

#include "trevo/treeutil/loaders.hpp"

namespace tollary::trevo::treeutil::detail {

// Copies of the installed services (empty when none is installed).
tree_file_parser installed_tree_file_parser();
backing_file_reader installed_backing_file_reader();
xml_writer installed_xml_writer();

} // namespace tollary::trevo::treeutil::detail
