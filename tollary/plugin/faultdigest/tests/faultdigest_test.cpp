// The faultdigest filter: the failing handler entries as a small XML text.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kerrow/xml/xml_producer.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::schedule::testing {
namespace {

// Seven children of /scheduler, of which three belong in the list: vserver, gpi and odd. The
// status "failed" counts because only the beginning is compared, "Error: capital" does not because
// case matters, and the entry called odd shows that the child's element name is not looked at.
std::string const digest_document = R"(<entry>
    <scheduler>
      <handler name="vserver" type="video" status="fail: no link"/>
      <handler name="ok" type="video" status="good"/>
      <handler name="cg" type="render" status="warn: slow"/>
      <handler name="quiet" type="render"/>
      <handler name="gpi" type="gpi" status="error"/>
      <other name="odd" type="x" status="failed"/>
      <handler name="late" type="t" status="Error: capital"/>
    </scheduler>
    <show><entry name="report"><faultdigest/></entry></show>
  </entry>)";

struct fault_digest : ::testing::Test {
    plugin_test_host host{digest_document, {"faultdigest"}};
    void SetUp() override { host.start(); }

    // The report entry holds nothing but the faultdigest element, so flattening its children gives
    // the filter's text alone. The document is read afresh on each call, so changes made by a test
    // beforehand are seen.
    std::string digest() {
        return host.with_document([&](trevo::node root) {
            trevo::node report = trevo::treeutil::get_entry(root, "/show/report");
            return item(host.engine(), report, host.at(host.now())).flatten_children();
        });
    }
};

TEST_F(fault_digest, lists_handlers_whose_status_begins_with_fail_or_error_in_document_order) {
    EXPECT_EQ(digest(), "<errors>\n"
                        "   <handler name=\"vserver\" type=\"video\" status=\"fail: no link\"/>\n"
                        "   <handler name=\"gpi\" type=\"gpi\" status=\"error\"/>\n"
                        "   <handler name=\"odd\" type=\"x\" status=\"failed\"/>\n"
                        "</errors>\n");
}

TEST_F(fault_digest, with_no_failing_handler_the_list_is_empty) {
    host.with_document([&](trevo::node root) {
        // These three are the entries that qualify in the starting document, so changing them
        // leaves nothing to list.
        for (char const* name : {"vserver", "gpi", "odd"})
            trevo::treeutil::get_entry(root, std::string("/scheduler/") + name)->set_attribute("status", "good");
    });
    // The opening and closing lines are written even when nothing lies between them.
    EXPECT_EQ(digest(), "<errors>\n</errors>\n");
}

TEST_F(fault_digest, values_are_escaped_so_the_digest_stays_well_formed) {
    host.with_document([&](trevo::node root) {
        // Copied unescaped, the quote and "/>" would end the handler element early. The text still
        // begins with "error", so the entry stays in the list.
        trevo::treeutil::get_entry(root, "/scheduler/gpi")
            ->set_attribute("status", "error: \"/><injected x=\"1\" & <more>");
        trevo::treeutil::get_entry(root, "/scheduler/vserver")->set_attribute("type", "a\"b");
    });
    std::string const text = digest();
    EXPECT_NE(text.find("status=\"error: &quot;/&gt;&lt;injected x=&quot;1&quot; &amp; &lt;more&gt;\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("type=\"a&quot;b\""), std::string::npos) << text;

    // It reads back as one list of three handlers, the status unchanged.
    std::string status;
    int handlers = 0;
    host.with_document([&](trevo::node root) {
        std::istringstream in(text);
        trevo::node list = trevo::read_xml(root->get_document(), in);
        // A failed assertion here leaves only the lambda; handlers then stays 0 and the check
        // after it fails too.
        ASSERT_TRUE(list);
        EXPECT_EQ(list->name(), "errors");
        for (trevo::node_impl* c = list->first_child(); c; c = c->next_sibling()) {
            // Counts every child node, whatever its type.
            ++handlers;
            if (c->get_attribute("name") == "gpi") status = c->get_attribute("status");
        }
    });
    EXPECT_EQ(handlers, 3);
    EXPECT_EQ(status, "error: \"/><injected x=\"1\" & <more>");
}

} // namespace
} // namespace tollary::schedule::testing
