/*
 * Parses an XML string into an element tree and hangs it under a new document, where a test looks
 * nodes up by path.
 */
#pragma once

// A document made from XML for tests, locked while it lives.

#include <string>

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace trevo_test {

class test_document {
public:
    explicit test_document(std::string const& xml) : lock_(scope_.document()) {
        doc = scope_.document();
        root = tollary::trevo::treeutil::xml_to_element(doc, xml);
        doc->insert_before(root, tollary::trevo::node::null);
    }
    tollary::trevo::node at(std::string const& path) const { return tollary::trevo::treeutil::get_entry(doc.as_node(), path); }

private:
    // Declaration order matters: the lock needs this document to exist, and on destruction doc and
    // root go first, then the lock, then the scope.
    tollary::trevo::scoped_document scope_;
    tollary::trevo::document_lock lock_;

public:
    tollary::trevo::document doc;
    tollary::trevo::node root;
};

} // namespace trevo_test
