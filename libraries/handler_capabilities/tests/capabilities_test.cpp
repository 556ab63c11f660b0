/*
 * Publishes a handler's capabilities into a live document and checks the resulting XML, on first
 * use, on repetition and over an existing element, and then that saving leaves them out. The
 * fixture's load, publish and xml helpers each take the document lock for their own duration, so
 * the tests call them without holding it.
 */
#include "handler_capabilities/capabilities.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/persist.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

using namespace tollary;
namespace caps = plugin::capabilities;

// A document from XML, and what the timealign handler does to its entry
// when it is made.
struct handler_entry : testing::Test {
    trevo::scoped_document scope;
    trevo::document doc = scope.document();

    void load(std::string const& xml) {
        trevo::document_lock lock(doc);
        std::istringstream in(xml);
        trevo::load_document(doc, in);
    }
    // Takes no lock itself; callers must hold one while they use the node.
    trevo::node handler() { return trevo::treeutil::get_entry(doc.as_node(), "/scheduler/timealign"); }
    void publish() {
        trevo::document_lock lock(doc);
        trevo::node c = caps::acquire_capabilities(handler());
        // Clearing before adding is what keeps a second publish from leaving two entries of the
        // same name.
        caps::clear_children(c);
        caps::add_capability(c, "next_on_elementsnode", "yes");
    }
    std::string xml(std::string const& path) {
        trevo::document_lock lock(doc);
        std::ostringstream out;
        trevo::write_compact_xml(trevo::treeutil::get_entry(doc.as_node(), path), out);
        return out.str();
    }
};

TEST_F(handler_entry, gets_one_transient_entry_however_often_it_is_made) {
    load(R"(<entry><scheduler><handler name="timealign" type="timealign"/></scheduler></entry>)");
    std::string const expected = R"(<capabilities backing="transient"><entry name="next_on_elementsnode">yes</entry></capabilities>)";
    publish();
    EXPECT_EQ(xml("/scheduler/timealign/capabilities"), expected);
    publish();
    EXPECT_EQ(xml("/scheduler/timealign/capabilities"), expected);
    trevo::document_lock lock(doc);
    // The capabilities element must have been reused: a second one would make the count 2.
    EXPECT_EQ(handler()->number_of_children(), 1u);
}

TEST_F(handler_entry, an_existing_element_loses_its_entries_and_becomes_transient) {
    // The old content mixes an entry, plain text and an empty element, so clearing has to remove
    // more than entries.
    load(R"(<entry><scheduler><handler name="timealign" type="timealign">
              <capabilities backing="file:///tmp/caps.xml" note="kept"><entry name="old">1</entry>text<x/></capabilities>
            </handler></scheduler></entry>)");
    publish();
    EXPECT_EQ(xml("/scheduler/timealign/capabilities"),
              R"(<capabilities backing="transient" note="kept"><entry name="next_on_elementsnode">yes</entry></capabilities>)");
}

TEST_F(handler_entry, the_persisted_document_leaves_the_capabilities_out) {
    load(R"(<entry><scheduler><handler name="timealign" type="timealign" mode="x"/></scheduler></entry>)");
    publish();
    std::string pattern = (std::filesystem::temp_directory_path() / "capabilities_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::filesystem::path const dir = pattern;
    std::string const file = (dir / "doc.xml").string();
    {
        trevo::subtree_location location;
        {
            trevo::document_lock lock(doc);
            // Only the snapshot is taken under the lock; the file is written from it after the
            // lock is released.
            location = {"/", trevo::treeutil::get_entry(doc.as_node(), "/")->create_snapshot()};
        }
        // The stream goes at the end of this block, before the file is read back.
        trevo::persist_ostream out(file, nullptr);
        trevo::persist_to_xml(location, out);
    }
    std::ifstream in(file);
    std::string const written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    // Finding the handler proves that the document was really written; an empty file would pass
    // the two absence checks below.
    EXPECT_NE(written.find("timealign"), std::string::npos) << written;
    EXPECT_EQ(written.find("capabilities"), std::string::npos) << written;
    EXPECT_EQ(written.find("next_on_elementsnode"), std::string::npos) << written;
}

} // namespace
