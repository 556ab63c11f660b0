// Sequence placement by previous identifier, and the look-up by attribute.

#include <gtest/gtest.h>

#include "kerrow/log/logger.hpp"
#include "shapewright/sequence.hpp"
#include "shapewright/task_error.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::shapewright {
namespace {

namespace tu = trevo::treeutil;

// Runs place_in_sequence over a table of small parents and checks the order of the children, the
// error and the log line; find_child_by_attribute is then tested on its own. The loop turns each
// row's ids into children, does one placement and joins the resulting entry names with blanks, so
// "c0 new c1" means the node went in between. Each row gets a fresh parent, but the document,
// logger and log target are shared, which is why the target is cleared at the start of every
// round.
struct row {
    char const* what;
    std::vector<std::string> ids; // the parent's children, named c0, c1, ...
    std::string previous;
    std::string node_id;          // a new node "new"; "@N" moves child cN
    bool check;
    std::string expected;         // names in order, or "error"
    bool ignored = false;         // the level-95 line
};

// With children S1, S2 and previous "S1", the node goes in behind c0: "c0 new c1". With the check
// on, the child already standing there is compared by its identifier, not as a node: a new node S2
// is ignored because c1 has that id, while S3 goes in.
std::vector<row> const rows{
    {"empty parent appends whatever the previous id", {}, "S9", "N", false, "new"},
    {"empty parent, check on", {}, "0", "N", true, "new"},
    {"0 is in front of all", {"S1", "S2"}, "0", "N", false, "new c0 c1"},
    {"00 is an identifier", {"S1", "S2"}, "00", "N", false, "error"},
    {"so is a blank and 0", {"S1", "S2"}, " 0", "N", false, "error"},
    {"00 found as identifier", {"S1", "00"}, "00", "N", false, "c0 c1 new"},
    {"after the first", {"S1", "S2"}, "S1", "N", false, "c0 new c1"},
    {"after the last", {"S1", "S2"}, "S2", "N", false, "c0 c1 new"},
    {"check on: already after its previous", {"S1", "S2"}, "S1", "S2", true, "c0 c1", true},
    {"check off: inserted again", {"S1", "S2"}, "S1", "S2", false, "c0 new c1"},
    {"check on: already first", {"S1", "S2"}, "0", "S1", true, "c0 c1", true},
    {"check on: another id goes in", {"S1", "S2"}, "S1", "S3", true, "c0 new c1"},
    {"the first of two with the previous id", {"S1", "S1", "S2"}, "S1", "N", false, "c0 new c1 c2"},
    {"missing previous", {"S1", "S2"}, "S9", "N", false, "error"},
    {"move after the first", {"S1", "S2", "S3"}, "S1", "@2", true, "c0 c2 c1"},
    {"move where it stands", {"S1", "S2", "S3"}, "S1", "@1", true, "c0 c1 c2", true},
    {"move to the front", {"S1", "S2", "S3"}, "0", "@2", true, "c2 c0 c1"},
    {"move the first to the front", {"S1", "S2"}, "0", "@0", false, "c0 c1"},
    {"move after itself", {"S1", "S2"}, "S1", "@0", false, "c0 c1"},
    {"move after a missing one stays", {"S1", "S2", "S3"}, "S9", "@2", true, "error"},
    {"move to the end", {"S1", "S2", "S3"}, "S3", "@0", false, "c1 c2 c0"},
    {"a missing attribute reads as empty", {"", "S2"}, "", "N", false, "c0 new c1"},
};

TEST(place_in_sequence, places_by_the_previous_identifier) {
    trevo::scoped_document scope;
    trevo::document_lock lock(scope.document());
    auto const target = std::make_shared<kerrow::memory_log_target>();
    // The level must let the level-95 line through, or the rows with `ignored` set would fail.
    auto const logger = std::make_shared<kerrow::line_logger>("test", 100);
    logger->set_log_target(target);

    for (row const& r : rows) {
        SCOPED_TRACE(r.what);
        target->clear();
        std::string xml = "<p>";
        for (std::size_t i = 0; i < r.ids.size(); ++i) {
            xml += "<g name=\"c" + std::to_string(i) + "\"";
            // An empty id leaves the attribute out altogether, so the last row tests a missing
            // attribute rather than an empty one.
            if (!r.ids[i].empty()) xml += " story_id=\"" + r.ids[i] + "\"";
            xml += "/>";
        }
        trevo::node const parent = tu::xml_to_element(scope.document(), xml + "</p>");
        // "@2" takes c2 out of the parent just built, so the placement is a move and the number of
        // children stays the same. Otherwise the node starts outside the parent.
        trevo::node const node =
            r.node_id[0] == '@'
                ? tu::find_child_element(parent, "c" + r.node_id.substr(1))
                : tu::xml_to_element(scope.document(), "<g name=\"new\" story_id=\"" + r.node_id + "\"/>");
        std::string got;
        try {
            place_in_sequence(r.previous, "story_id", parent, node, r.check, logger);
            for (trevo::node_impl* c = parent->first_child(); c; c = c->next_sibling())
                got += (got.empty() ? "" : " ") + c->get_entry_name();
        } catch (task_error const& e) {
            got = "error";
            EXPECT_STREQ(e.what(),
                         "Failed to append node to sequence. The node to insert after was not found in sequence.");
            // Nothing moved, nothing went in.
            EXPECT_EQ(parent->number_of_children(), r.ids.size());
        }
        EXPECT_EQ(got, r.expected);
        // The path is taken after the placement. That is sound for the ignored rows, where the
        // node has not moved and so still has the path that was logged.
        std::string const line = "Ignoring to update sequence with new node: '" + tu::path(node) +
                                 "' because it already exists in the right sequence position.\n";
        // The whole log text is compared: an ignored row fails on any extra output, and another
        // row fails only if this line is all that was logged.
        EXPECT_EQ(target->text() == line, r.ignored) << target->text();
    }
}

TEST(find_child_by_attribute, the_first_element_in_document_order) {
    trevo::scoped_document scope;
    trevo::document_lock lock(scope.document());
    // The parent starts with a text node, which the look-up has to pass over.
    trevo::node const parent = tu::xml_to_element(
        scope.document(), R"(<p>text<g name="a" event_id="E"/><g name="b" event_id="E"/><g name="c"/></p>)");
    EXPECT_EQ(find_child_by_attribute(parent, "event_id", "E")->get_entry_name(), "a");
    // An empty value finds the first element without the attribute: a and b have an event_id, c
    // does not. The text in front is not returned, though it has no attribute either.
    EXPECT_EQ(find_child_by_attribute(parent, "event_id", "")->get_entry_name(), "c");
    // Values are compared with regard to case.
    EXPECT_FALSE(find_child_by_attribute(parent, "event_id", "e"));
    EXPECT_FALSE(find_child_by_attribute(parent, "story_id", "E"));
}

} // namespace
} // namespace tollary::plugin::shapewright
