// The small shared functions of the resources.

#include "webhall_core/resource_helpers.hpp"

#include "kerrow/http/errors.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace tollary::plugin::webhall;
using tollary::trevo::node;

// Checks the resource helpers on input each test builds itself: trailing slashes in paths, the
// author attribute, entry lookup and attribute output on an in-memory tree, and the namespace
// declarations of a parsed element.
TEST(resource_helpers, strip_trailing_slash) {
    struct row {
        char const* in;
        char const* out;
        bool stripped;
    };
    // One call takes off one slash at most, so "a//" becomes "a/"; "/" becomes empty and still
    // counts as stripped.
    row const rows[] = {{"a/", "a", true}, {"a//", "a/", true}, {"a", "a", false}, {"/", "", true}};
    for (auto const& r : rows) {
        std::string path = r.in;
        EXPECT_EQ(strip_trailing_slash(path), r.stripped) << r.in;
        EXPECT_EQ(path, r.out);
    }
    std::string empty;
    EXPECT_THROW(strip_trailing_slash(empty), kerrow::http::not_found_error);
}

TEST(resource_helpers, tree_functions) {
    tollary::trevo::scoped_document scope;
    auto doc = scope.document();
    node root = doc->create_element("root");
    doc->insert_before(root, node::null);
    node e = tollary::trevo::treeutil::acquire_entry(doc.as_node(), "/a/b");
    // The first call stores the default on the entry as well as returning it; an author already
    // set, "x" below, is kept.
    EXPECT_EQ(get_or_set_author(e), "Tollary");
    EXPECT_EQ(e->get_attribute("author"), "Tollary");
    e->set_attribute("author", "x");
    EXPECT_EQ(get_or_set_author(e), "x");
    EXPECT_EQ(get_entry_or_not_found(doc, "/a/b"), e);
    try {
        get_entry_or_not_found(doc, "/a/c");
        FAIL();
    } catch (kerrow::http::client_error const& err) {
        EXPECT_EQ(err.code(), "404");
        EXPECT_EQ(err.message(), "Requested path (/a/c) not found.\n");
    }
    std::ostringstream text;
    {
        // Leaving this block destroys the element before the stream, which completes "x" before
        // the text is compared.
        kerrow::xml::xml_ostream out(text);
        kerrow::xml::scoped_element el(out, "x");
        e->set_attribute("z", "<1>");
        write_attributes_except_name(out, e);
    }
    EXPECT_EQ(text.str(), "<x author=\"x\" z=\"&lt;1&gt;\"/>");
}

TEST(resource_helpers, namespace_declarations) {
    pugi::xml_document doc;
    // "es:other" is an ordinary prefixed attribute and must stay out of the table. Two prefixes
    // share "e", so by_uri has to keep duplicate keys.
    ASSERT_TRUE(doc.load_string("<a xmlns='d' xmlns:es='e' es:other='o' xmlns:es2='e'/>"));
    auto const table = namespace_declarations(doc.first_child());
    EXPECT_EQ(table.by_prefix, (std::map<std::string, std::string>{{"", "d"}, {"es", "e"}, {"es2", "e"}}));
    EXPECT_EQ(table.by_uri.count("e"), 2u);
}

} // namespace
