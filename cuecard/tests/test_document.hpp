#pragma once

// A document made from XML for the library's tests, locked while it lives.

#include <string>

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::cuecard::testing {

class test_document {
public:
    explicit test_document(std::string const& xml) : lock_(scope_.document()) {
        doc = scope_.document();
        root = trevo::treeutil::xml_to_element(doc, xml);
        doc->insert_before(root, trevo::node::null);
    }
    trevo::node at(std::string const& path) const { return trevo::treeutil::get_entry(doc.as_node(), path); }

private:
    trevo::scoped_document scope_;
    trevo::document_lock lock_;

public:
    trevo::document doc;
    trevo::node root;
};

} // namespace tollary::cuecard::testing
