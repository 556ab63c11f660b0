// The notes a component leaves in an element collection.

#include <gtest/gtest.h>

#include "element_library/collection_notes.hpp"
#include "element_library/errors.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {
namespace {

using testing::test_document;
namespace tu = trevo::treeutil;

class notes : public ::testing::Test {
protected:
    test_document d{R"(<entry><show><entry name="pl"><entry name="elements"><element name="E"/></entry></entry></show></entry>)"};
    trevo::node playlist = d.at("/show/pl");

    std::string text(std::string const& path) { return tu::simple_flatten(d.at(path)); }
    std::string attribute(std::string const& path, std::string const& name) {
        trevo::node n = d.at(path);
        return n ? n->get_attribute(name) : "<missing>";
    }
    // Element children: nothing doubled.
    int children(std::string const& path) {
        int count = 0;
        for (trevo::node c = d.at(path)->first_child(); c; c = c->next_sibling()) ++count;
        return count;
    }
};

TEST_F(notes, the_error_entry_is_acquired_and_overwritten) {
    write_error_entry(playlist, "E/error", "Disk full", "Halvard");
    EXPECT_EQ(d.at("/show/pl/errors")->name(), "entry");
    EXPECT_EQ(attribute("/show/pl/errors/E", "description"), "Halvard");
    EXPECT_EQ(text("/show/pl/errors/E/error"), "Disk full");
    EXPECT_EQ(attribute("/show/pl/errors", "description"), "");

    write_error_entry(playlist, "E/error", "Disk still full", "Halvard 2");
    EXPECT_EQ(attribute("/show/pl/errors/E", "description"), "Halvard 2");
    EXPECT_EQ(text("/show/pl/errors/E/error"), "Disk still full");
    EXPECT_EQ(children("/show/pl/errors"), 1);
    EXPECT_EQ(children("/show/pl/errors/E"), 1);

    // One step: the description goes on the errors entry itself.
    write_error_entry(playlist, "single", "t", "d");
    EXPECT_EQ(attribute("/show/pl/errors", "description"), "d");
    EXPECT_EQ(text("/show/pl/errors/single"), "t");
}

TEST_F(notes, the_notification_carries_the_severity_word) {
    struct severity_case {
        int severity;
        char const* word;
    };
    for (auto const& c : {severity_case{0, "error"}, severity_case{1, "warning"}, severity_case{2, ""},
                          severity_case{-1, ""}, severity_case{0, "error"}}) {
        write_notification_entry(playlist, "E", c.severity, "Halvard", "Disk full " + std::to_string(c.severity));
        EXPECT_EQ(attribute("/show/pl/notifications/E/message", "severity"), c.word) << c.severity;
        EXPECT_EQ(text("/show/pl/notifications/E/message"), "Disk full " + std::to_string(c.severity));
    }
    EXPECT_EQ(attribute("/show/pl/notifications/E", "description"), "Halvard");
    EXPECT_EQ(children("/show/pl/notifications"), 1);
    EXPECT_EQ(children("/show/pl/notifications/E"), 1);
}

TEST_F(notes, names_are_entry_names) {
    // A "/" in a name is what the tree keeps of it: one entry, found again.
    write_notification_entry(playlist, "a/b", 0, "Halvard", "m");
    write_notification_entry(playlist, "a/b", 1, "Halvard", "n");
    EXPECT_EQ(children("/show/pl/notifications"), 1);
    EXPECT_EQ(text("/show/pl/notifications/a_SLASH_b/message"), "n");
    // The path of an error entry is split at "/" into names.
    write_error_entry(playlist, "a/b/error", "e", "Halvard");
    EXPECT_EQ(text("/show/pl/errors/a/b/error"), "e");
    EXPECT_EQ(attribute("/show/pl/errors/a/b", "description"), "Halvard");
}

TEST_F(notes, what_names_no_entry_is_refused) {
    for (std::string name : {"", ".", ".."}) {
        EXPECT_THROW(write_notification_entry(playlist, name, 0, "Halvard", "x"), element_collection_not_found) << name;
        EXPECT_THROW(write_error_entry(playlist, name + "/error", "x", "Halvard"), element_collection_not_found) << name;
    }
    EXPECT_THROW(write_error_entry(playlist, "E//error", "x", "Halvard"), element_collection_not_found);
    // Nothing climbed out: the collection node itself is untouched.
    EXPECT_EQ(playlist->get_attribute("description"), "");
    EXPECT_FALSE(d.at("/show/pl/message"));
    EXPECT_FALSE(d.at("/show/pl/error"));

    EXPECT_THROW(write_error_entry(trevo::node(), "E/error", "x", "Halvard"), element_collection_not_found);
    EXPECT_THROW(write_notification_entry(trevo::node(), "E", 0, "Halvard", "x"), element_collection_not_found);
    // The document node would gain a second root element.
    EXPECT_THROW(write_error_entry(d.doc.as_node(), "E/error", "x", "Halvard"), element_collection_not_found);
    EXPECT_THROW(write_notification_entry(d.doc.as_node(), "E", 0, "Halvard", "x"), element_collection_not_found);
    EXPECT_EQ(d.doc.as_node()->first_child(), d.root);
    EXPECT_FALSE(d.doc.as_node()->first_child()->next_sibling());
}

} // namespace
} // namespace tollary::plugin
