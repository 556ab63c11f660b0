#include "element_library/edit_and_notify.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "trevo/element_changed_multicaster.hpp"

namespace trevo = tollary::trevo;
using tollary::plugin::edit_and_notify;
using tollary::plugin::testing::test_document;

namespace {

struct recording_listener : trevo::element_listener {
    std::vector<std::string> seen;
    void element_created(std::string const& path) override { seen.push_back("created " + path); }
    void element_modified(std::string const& path) override { seen.push_back("modified " + path); }
    void element_deleted(std::string const& path) override { seen.push_back("deleted " + path); }
};

struct edit_fixture : testing::Test {
    test_document doc{R"(<entry><entry name="c"><entry name="s1"/></entry></entry>)"};
    std::shared_ptr<recording_listener> listener = std::make_shared<recording_listener>();
    std::shared_ptr<kerrow::disposable_interface> registration = trevo::add_element_listener(doc.doc, listener);
    ~edit_fixture() override { registration->dispose(); }

    trevo::node add(std::string const& name) {
        trevo::node n = doc.doc->create_element("entry");
        n->set_attribute("name", name);
        doc.at("/c")->insert_before(n, trevo::node());
        return n;
    }
};

TEST_F(edit_fixture, each_edit_is_reported_by_what_it_did_to_its_path) {
    edit_and_notify(doc.doc, [&] { add("s2"); return std::string("/c/s2"); }, [] { return true; });
    edit_and_notify(doc.doc, [&] { doc.at("/c/s1")->set_attribute("x", "1"); return std::string("/c/s1"); },
                    [] { return true; });
    edit_and_notify(doc.doc, [&] {
        trevo::node s = doc.at("/c/s2");
        std::string const path = trevo::treeutil::path(s);
        s->parent()->remove_child(s);
        return path;
    }, [] { return true; });
    // A path that names nothing before and after asks nothing.
    edit_and_notify(doc.doc, [] { return std::string("/c/none"); }, [] { ADD_FAILURE(); return true; });
    EXPECT_EQ(listener->seen, (std::vector<std::string>{"created /c/s2", "modified /c/s1", "deleted /c/s2"}));
}

TEST_F(edit_fixture, a_false_condition_keeps_the_edit_but_reports_nothing) {
    edit_and_notify(doc.doc, [&] { add("s2"); return std::string("/c/s2"); }, [] { return false; });
    EXPECT_TRUE(doc.at("/c/s2"));
    EXPECT_TRUE(listener->seen.empty());
}

TEST_F(edit_fixture, an_edit_that_throws_reports_nothing) {
    EXPECT_THROW(edit_and_notify(doc.doc, [&]() -> std::string { add("s2"); throw std::runtime_error("x"); },
                                 [] { return true; }),
                 std::runtime_error);
    EXPECT_TRUE(listener->seen.empty());
}

} // namespace
