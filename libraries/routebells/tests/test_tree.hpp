#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "trevo/document.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/node.hpp"

namespace routebells_test {

using namespace tollary::trevo;
using lines = std::vector<std::string>;

inline std::string nm(node const& n) { return n ? n->get_entry_name() : "null"; }

// Collects what is written to a standard stream while it lives.
class capture_stream {
public:
    explicit capture_stream(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
    ~capture_stream() { stream_.rdbuf(old_); }
    capture_stream(capture_stream const&) = delete;
    capture_stream& operator=(capture_stream const&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// A document with a root element; disposed at the end of the scope.
struct tree {
    scoped_document scope;
    document doc = scope.document();
    node root;

    tree() {
        root = doc->create_element("root");
        doc->insert_before(root, node::null);
    }
    node element(std::string const& tag, node const& parent = node()) {
        node e = doc->create_element(tag);
        if (parent) parent->insert_before(e, node::null);
        return e;
    }
    node text(std::string const& value, node const& parent) {
        node t = doc->create_text_node(value);
        parent->insert_before(t, node::null);
        return t;
    }
};

} // namespace routebells_test
