#pragma once

// The transformation of the styleshift handler, for the handler, its fuzz
// target and its benchmark: a tree element copied into an XML document,
// an XSLT stylesheet held as a tree element applied to it, and the first
// top-level node of the result copied back as a new element of a tree
// document.

#include <string>

#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"

namespace tollary::plugin::styleshift {

// What a transformation gave: the new element (detached, of `into`), or
// null with the reason it has none.
struct transform_result {
    trevo::node element;
    std::string failure;  // "" on success
    std::string messages; // libxslt's and libxml2's own texts (a refusal's), for the log
};

// Copies `source` and `stylesheet` (elements' snapshots) into libxml2
// documents, compiles and applies the stylesheet with every file, network
// and directory access refused, and copies the result's first top-level
// node into an element made by `into` (whose lock the caller holds). A
// stylesheet that does not compile, fails, stops, or tries a refused
// access gives no element. The libraries' error texts are gathered into
// the result, never written to standard error (one transformation at a
// time in the process, on any thread). Deep trees are copied without
// recursion.
transform_result transform(trevo::const_node_data_ptr const& source, trevo::const_node_data_ptr const& stylesheet,
                           trevo::document into);
// The same of live elements (their snapshots now), under the lock.
transform_result transform(trevo::node const& source, trevo::node const& stylesheet, trevo::document into);
// transform into a document of its own (no lock of `into` needed, any
// thread), its element then adopted by `into`, detached.
transform_result transform_apart(trevo::const_node_data_ptr const& source, trevo::const_node_data_ptr const& stylesheet,
                                 trevo::document const& into);

} // namespace tollary::plugin::styleshift
