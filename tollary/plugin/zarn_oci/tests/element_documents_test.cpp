// Database element documents into the tree, and the status tasks.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <stdexcept>

#include "kerrow/testing/captured_stream.hpp"
#include "kerrow/testing/test_log.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/listener.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"
#include "trevo/xml/xml_io.hpp"
#include "zarn_fixture.hpp"
#include "zarn_oci/element_documents.hpp"
#include "zarn_oci/status_tasks.hpp"

namespace {

using namespace zarn_test;
namespace plugin = tollary::plugin;

// Element paths the multicaster announced as modified.
class modified_paths : public trevo::element_listener {
public:
    void element_created(std::string const&) override {}
    void element_modified(std::string const& path) override { paths.push_back(path); }
    void element_deleted(std::string const&) override {}
    // Filled while place() runs on the test's own thread and read there afterwards, so it needs no
    // mutex.
    std::vector<std::string> paths;
};

// A document with an empty root entry and a listener for announcements. place() plays the part of
// a fetch that has just parsed its row, and xml() shows what became of the tree.
class element_documents : public testing::Test {
protected:
    void SetUp() override {
        trevo::document_lock lock(doc);
        root = trevo::treeutil::xml_to_element(doc, "<entry/>");
        // A null reference node means the end of the child list, so this appends the root to the
        // document.
        doc->insert_before(root, trevo::node::null);
        listening = trevo::add_element_listener(doc, modified);
    }
    void TearDown() override {
        trevo::document_lock lock(doc);
        // The listener is taken off under the lock and before the members go, while the document
        // is still there.
        listening->dispose();
    }
    // The parsed node belongs to the document but is not in its tree yet; place_fetched_element()
    // puts it there.
    trevo::node element(std::string const& xml) {
        trevo::document_lock lock(doc);
        return trevo::treeutil::xml_to_element(doc, xml);
    }
    bool place(std::string const& xml, std::string const& ns, std::string const& id,
               std::string const& identifier = "element") {
        trevo::node e = element(xml);
        {
            // The braces end the lock before place_fetched_element() is called, so the call is
            // made without the lock held. The name attribute is what later finds the element by
            // its id.
            trevo::document_lock lock(doc);
            e->set_attribute("name", id);
        }
        return plugin::place_fetched_element(e, doc, ns, identifier, id);
    }
    std::string xml(std::string const& path = "/") {
        trevo::document_lock lock(doc);
        std::ostringstream out;
        trevo::write_compact_xml(trevo::treeutil::get_entry(root, path), out);
        return out.str();
    }

    // Members are destroyed in reverse order, so the listener, the nodes and the document handle
    // are released before the scope that made the document.
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::node root;
    std::shared_ptr<modified_paths> modified = std::make_shared<modified_paths>();
    std::shared_ptr<kerrow::disposable_interface> listening;
};

TEST_F(element_documents, a_missing_name_space_is_made_of_transient_entries_and_reused) {
    kerrow::testing::scoped_capture log(std::clog);
    EXPECT_TRUE(place("<el><title>one</title></el>", "storage/db", "1"));
    EXPECT_EQ(xml(), "<entry><entry backing=\"transient\" name=\"storage\"><entry backing=\"transient\" name=\"db\">"
                     "<el name=\"1\"><title>one</title></el></entry></entry></entry>");
    // The leading and trailing slashes do not count: "/storage/db/" finds the entries made for
    // "storage/db" and makes no second pair.
    EXPECT_TRUE(place("<el><title>two</title></el>", "/storage/db/", "2"));
    EXPECT_EQ(xml("storage/db"), "<entry backing=\"transient\" name=\"db\"><el name=\"2\"><title>two</title></el>"
                                 "<el name=\"1\"><title>one</title></el></entry>");
    EXPECT_TRUE(modified->paths.empty()) << "new elements are not announced";
}

TEST_F(element_documents, new_elements_come_first) {
    // Placing 1, 2 and 3 gives first 1, then 2 1, then 3 2 1.
    for (char const* id : {"1", "2", "3"}) EXPECT_TRUE(place("<el/>", "ns", id));
    EXPECT_EQ(xml("ns"), "<entry backing=\"transient\" name=\"ns\"><el name=\"3\"/><el name=\"2\"/><el name=\"1\"/>"
                         "</entry>");
}

TEST_F(element_documents, a_second_fetch_merges_and_keeps_the_image) {
    ASSERT_TRUE(place("<el a=\"1\" keep=\"k\"><title>old</title><entry name=\"image\">IMG</entry><x/></el>", "ns", "42"));
    {
        trevo::document_lock lock(doc);
        // Marks the stored element as a node still being loaded, to show that the merge clears the
        // status: it is not in the expected text below.
        trevo::treeutil::get_entry(root, "ns/42")->set_attribute("status", "loading");
    }
    kerrow::testing::scoped_capture log(std::clog);
    ASSERT_TRUE(place("<el a=\"2\" b=\"3\"><title>new</title><entry name=\"image\">fresh</entry><y>t</y></el>", "ns",
                      "42", "element"));
    // `a` goes from 1 to 2, `b` is added and `keep` stays although the new document lacks it.
    // <title> is replaced, <x/> is gone and <y> is new. The image remains IMG even though the
    // second document brought "fresh".
    EXPECT_EQ(xml("ns/42"), "<el a=\"2\" b=\"3\" keep=\"k\" name=\"42\"><entry name=\"image\">IMG</entry>"
                            "<title>new</title><y>t</y></el>");
    EXPECT_EQ(log.text(), "dbhandler: [element] :Warning: db_handler performed an async fetch of an existing element "
                          "(42). This may lead to poor performance.\n");
    // The announced path is the name space as it was passed plus the id, without a leading slash
    // here. The first placement is not in the list, since it made a new element.
    EXPECT_EQ(modified->paths, std::vector<std::string>{"ns/42"});
    // Another identifier: merged, not announced.
    ASSERT_TRUE(place("<el/>", "ns", "42", "template"));
    // Still the one announcement of the merge before.
    EXPECT_EQ(modified->paths.size(), 1u);
    // An empty document takes the title and <y> away, but the image and the attributes it does not
    // mention stay.
    EXPECT_EQ(xml("ns/42"), "<el a=\"2\" b=\"3\" keep=\"k\" name=\"42\"><entry name=\"image\">IMG</entry></el>");
}

TEST_F(element_documents, without_a_root_element_nothing_is_stored) {
    {
        trevo::document_lock lock(doc);
        // The listener hangs on the document rather than on the root, so TearDown() can still
        // dispose of it.
        doc->remove_child(root);
    }
    kerrow::testing::scoped_capture err(std::cerr);
    // The failure is told twice: by the false result and by a line on std::cerr, which is captured
    // to compare the whole text.
    EXPECT_FALSE(place("<el/>", "ns", "5"));
    EXPECT_EQ(err.text(), "dbhandler: Error: failed during async fetch. Unable to find namespace root node for "
                          "namespace: 'ns'.\n");
}

TEST_F(element_documents, a_name_space_through_a_text_has_no_root) {
    {
        trevo::document_lock lock(doc);
        // The text is the root's only child and cannot hold a "db" entry, so the path cannot be
        // completed and the result is the same as with no root at all.
        root->insert_before(doc->create_text_node("words"), trevo::node::null);
    }
    kerrow::testing::scoped_capture err(std::cerr);
    EXPECT_FALSE(place("<el/>", "_/db", "5"));
    EXPECT_TRUE(has(err.text(), "Unable to find namespace root node for namespace: '_/db'")) << err.text();
}

TEST(payload_uri, the_server_is_the_authority_and_the_template_the_path) {
    // A server without a scheme gets http, and one that brings https keeps it. Only the first {id}
    // is replaced, so "/p/{id}/{id}" becomes "/p/42/{id}". An empty server or an empty template
    // gives an empty uri instead of half an address.
    struct row {
        char const* server;
        char const* templ;
        char const* uri;
    } const rows[] = {
        {"media.example:8080", "/payload/{id}", "http://media.example:8080/payload/42"},
        {"media.example", "/p/{id}/{id}", "http://media.example/p/42/{id}"},
        {"media.example", "/fixed", "http://media.example/fixed"},
        {"https://secure.example", "/p/{id}", "https://secure.example/p/42"},
        {"", "/payload/{id}", ""},
        {"media.example", "", ""},
    };
    for (auto const& r : rows) {
        plugin::settings_map s{{"app_server", r.server}, {"payload_uri_template", r.templ}};
        EXPECT_EQ(plugin::make_payload_uri(s, "42").string(), r.uri) << r.server << " " << r.templ;
    }
    // Checks the parts and not just the text: "h:81" has to be split into host and port, not kept
    // whole as the host.
    kerrow::net::uri const u = plugin::make_payload_uri({{"app_server", "h:81"}, {"payload_uri_template", "/x"}}, "1");
    EXPECT_EQ(u.scheme, "http");
    EXPECT_EQ(u.host, "h");
    EXPECT_EQ(u.port, 81);
    EXPECT_EQ(u.path, "/x");
    // Settings without the two keys count as empty ones.
    EXPECT_TRUE(plugin::make_payload_uri({}, "1").empty()) << "missing settings";
}

TEST(deprecated_refs, version_zero_logic_turns_refs_with_attributes_into_the_old_form) {
    // A ref is converted when it has attributes, stands at some depth below <commands>, and the
    // version is absent or a number equal to 0. "+0" reads as 0. "one" and "0x" are no numbers:
    // the logic stays as it is and the invalid line is logged. Version 1 and a ref outside
    // <commands> are left alone without a line. A ref with nothing but fallback_ref is converted
    // without the warning.
    struct row {
        char const* in;
        char const* out;
        bool warned;   // level 30
        bool invalid;  // level 20
    } const rows[] = {
        // The entry name stays: paths to the old ref still reach it.
        {"<t><commands><ref>/a</ref></commands></t>", "<t><commands><ref>/a</ref></commands></t>", false, false},
        {"<t><commands><ref fallback_ref=\"/f\">/a</ref></commands></t>",
         "<t><commands><deprecated_behavior_for_ref fallback_ref=\"/f\" name=\"ref\">/a</deprecated_behavior_for_ref></commands></t>",
         false, false},
        {"<t><commands version=\"0\"><group><ref x=\"1\" ignore_missing=\"yes\">/a<v/>b</ref></group>"
         "<ref y=\"2\">/c</ref></commands></t>",
         "<t><commands version=\"0\"><group><deprecated_behavior_for_ref ignore_missing=\"yes\" x=\"1\" name=\"ref\">/a<v/>b"
         "</deprecated_behavior_for_ref></group><deprecated_behavior_for_ref y=\"2\" name=\"ref\">/c</deprecated_behavior_for_ref>"
         "</commands></t>",
         true, false},
        {"<t><commands version=\"+0\"><ref x=\"1\">/a</ref></commands></t>",
         "<t><commands version=\"+0\"><deprecated_behavior_for_ref x=\"1\" name=\"ref\">/a</deprecated_behavior_for_ref>"
         "</commands></t>",
         true, false},
        {"<t><commands version=\"1\"><ref x=\"1\">/a</ref></commands></t>",
         "<t><commands version=\"1\"><ref x=\"1\">/a</ref></commands></t>", false, false},
        {"<t><commands version=\"one\"><ref x=\"1\">/a</ref></commands></t>",
         "<t><commands version=\"one\"><ref x=\"1\">/a</ref></commands></t>", false, true},
        {"<t><commands version=\"0x\"><ref x=\"1\">/a</ref></commands></t>",
         "<t><commands version=\"0x\"><ref x=\"1\">/a</ref></commands></t>", false, true},
        {"<t><ref x=\"1\">/a</ref></t>", "<t><ref x=\"1\">/a</ref></t>", false, false},
        // A ref with a name attribute keeps it as its entry name.
        {"<t><commands><ref name=\"r\" x=\"1\">/a</ref></commands></t>",
         "<t><commands><deprecated_behavior_for_ref x=\"1\" name=\"r\">/a</deprecated_behavior_for_ref></commands>"
         "</t>",
         true, false},
    };
    for (auto const& r : rows) {
        // A new document and a new log for each row, so that the counts below belong to this row
        // alone.
        trevo::scoped_document scope;
        trevo::document doc = scope.document();
        kerrow::testing::test_log log;
        // The node is declared after the lock and therefore released while the lock is still held.
        trevo::document_lock lock(doc);
        trevo::node e = trevo::treeutil::xml_to_element(doc, r.in);
        plugin::convert_deprecated_refs(e, log.logger);
        std::ostringstream out;
        trevo::write_compact_xml(e, out);
        EXPECT_EQ(out.str(), r.out) << r.in;
        // The row with two converted refs expects one line as well: the warning is given once per
        // conversion run, not once per ref. For the other rows the count of 0 proves the silence.
        EXPECT_EQ(log.count("Logic in custom logic look like using deprecated behavior for 'ref'. Please use 'env' to "
                            "set variables instead.\n"),
                  r.warned ? 1u : 0u)
            << r.in;
        // The level can only be asked for when the line is there.
        if (r.warned) {
            EXPECT_EQ(log.level_of("deprecated behavior"), 30);
        }
        EXPECT_EQ(log.count("Custom logic is not tagged with a valid version number.\n"), r.invalid ? 1u : 0u) << r.in;
        if (r.invalid) {
            EXPECT_EQ(log.level_of("valid version"), 20);
        }
    }
    plugin::convert_deprecated_refs(trevo::node(), nullptr); // nothing to do
}

TEST(status_tasks, the_attribute_is_set_on_the_loop_under_the_lock_and_null_nodes_are_skipped) {
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::node n;
    {
        trevo::document_lock lock(doc);
        n = trevo::treeutil::xml_to_element(doc, "<entry status=\"loading\"/>");
        doc->insert_before(n, trevo::node::null);
    }
    auto loop = std::make_shared<kerrow::asyncore>();
    {
        // Posted by something that is gone when the task runs.
        auto poster = std::make_shared<int>(0);
        plugin::post_set_attribute(loop, n, "status", "good");
        // A null node has to be passed over; the changes posted after it still have to land.
        plugin::post_set_attribute(loop, trevo::node(), "status", "x");
        plugin::post_set_attribute(loop, n, "description", "done");
        // The status is posted twice. That it ends empty and not as "good" shows that the changes
        // keep their order.
        plugin::post_set_attribute(loop, n, "status", "");
    }
    EXPECT_EQ(n->get_attribute("status"), "loading") << "nothing before the loop runs";
    // process() with no waiting time returns true as long as it found work, so the loop below runs
    // until nothing is left.
    while (loop->process(kerrow::timedelta::zero())) {
    }
    trevo::document_lock lock(doc);
    EXPECT_EQ(n->get_attribute("status"), "");
    EXPECT_EQ(n->get_attribute("description"), "done");
}

// Each node's attribute changes as a listener of the node sees them.
class change_recorder : public trevo::read_only_listener {
public:
    void attribute_changed(trevo::node const&, std::string const& name, std::string const&,
                           std::string const& value) override {
        seen.push_back(name + "=" + value);
        // The counter is shared by the recorders of all nodes and gives the progress of the whole
        // run, while `seen` keeps the order for a single node.
        ++*count;
    }
    std::vector<std::string> seen;
    // Has to be set before the recorder is added to a node, as it is used without a check.
    std::shared_ptr<std::size_t> count;
};

// A fetch answers thousands of nodes at once: the changes land in the
// order they were posted, in pieces between which the loop's ready I/O gets
// its turn (not one piece after another ahead of it).
TEST(status_tasks, changes_posted_by_the_thousand_land_in_order_with_ready_io_between_the_pieces) {
    // 200 nodes times 100 rounds plus one closing change each makes 20200 changes.
    constexpr int nodes = 200, rounds = 100;
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    auto const count = std::make_shared<std::size_t>(0);
    std::vector<trevo::node> targets;
    // Sized once and never grown: the nodes keep pointers to the recorders, which a reallocation
    // would leave dangling.
    std::vector<change_recorder> recorders(nodes);
    {
        trevo::document_lock lock(doc);
        trevo::node root = trevo::treeutil::xml_to_element(doc, "<entry/>");
        doc->insert_before(root, trevo::node::null);
        for (int k = 0; k < nodes; ++k) {
            targets.push_back(trevo::treeutil::acquire_entry(root, "n" + std::to_string(k)));
            recorders[k].count = count;
            targets.back()->add_listener(&recorders[k]);
        }
    }
    auto loop = std::make_shared<kerrow::asyncore>();
    std::optional<std::size_t> seen_by_io;
    for (int r = 0; r < rounds; ++r) {
        for (auto const& n : targets) plugin::post_set_attribute(loop, n, "status", std::to_string(r));
        // Posted after the first 200 changes and ahead of the other 20000. It stands for ready I/O
        // and notes how many changes had landed when its turn came.
        if (r == 0) boost::asio::post(loop->get_io_service(), [&] { seen_by_io = *count; });
    }
    for (auto const& n : targets) plugin::post_set_attribute(loop, n, "description", "done");
    while (loop->process(kerrow::timedelta::zero())) {}
    std::size_t const total = nodes * (rounds + 1);
    EXPECT_EQ(*count, total);
    // The handler has to have run at all before its value is read below.
    ASSERT_TRUE(seen_by_io);
    EXPECT_GT(*seen_by_io, 0u) << "the first piece is a task, ahead of ready I/O";
    // Had all the pieces run one after another ahead of the I/O, the handler would have seen the
    // full 20200.
    EXPECT_LT(*seen_by_io, total);
    std::vector<std::string> expected;
    for (int r = 0; r < rounds; ++r) expected.push_back("status=" + std::to_string(r));
    expected.push_back("description=done");
    // The recorders are local and about to be destroyed, so they are taken off their nodes under
    // the lock here.
    trevo::document_lock lock(doc);
    for (int k = 0; k < nodes; ++k) {
        EXPECT_EQ(recorders[k].seen, expected) << k;
        targets[k]->remove_listener(&recorders[k]);
    }
}

// A listener that refuses one value.
class refusing_listener : public trevo::listener_default_impl {
public:
    bool is_read_only() const override { return false; }
    void attribute_changed(trevo::node const&, std::string const&, std::string const&,
                           std::string const& value) override {
        // Other values pass, so the same node can take a later change after the refused one.
        if (value == "refused") throw std::runtime_error("refused by a listener");
    }
};

// A change that throws ends its chain of pieces, logged once; the changes
// after it still land, in order. So do they when a piece fails after its
// changes (its `between` throwing after the first piece), and so do the
// changes posted later.
TEST(status_tasks, a_change_that_throws_is_reported_and_the_later_ones_still_land) {
    kerrow::testing::test_log log;
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::node a, b;
    refusing_listener refusing;
    {
        trevo::document_lock lock(doc);
        trevo::node root = trevo::treeutil::xml_to_element(doc, "<entry><a/><b/></entry>");
        doc->insert_before(root, trevo::node::null);
        a = root->child("a");
        b = root->child("b");
        a->add_listener(&refusing);
    }
    // The loop gets the test's logger, because the report of a failed piece is looked for there.
    auto loop = std::make_shared<kerrow::asyncore>(log.logger);
    // The first change throws inside the listener of `a`. The next three have to land
    // nevertheless, which leaves `a` at "two" and `b` at "three".
    plugin::post_set_attribute(loop, a, "status", "refused");
    plugin::post_set_attribute(loop, b, "status", "one");
    plugin::post_set_attribute(loop, a, "status", "two");
    plugin::post_set_attribute(loop, b, "status", "three");
    while (loop->process(kerrow::timedelta::zero())) {}
    EXPECT_EQ(log.count("Exception in a piece of the database's tree changes in pieces: refused by a listener\n"), 1u)
        << log.text();
    {
        trevo::document_lock lock(doc);
        EXPECT_EQ(a->get_attribute("status"), "two");
        EXPECT_EQ(b->get_attribute("status"), "three");
    }

    // tree_change_pieces is shared by the whole program and its `between` will refer to a local
    // variable, so the defaults come back however the test ends, a failed assertion included.
    struct sizes_put_back {
        ~sizes_put_back() { plugin::tree_change_pieces = {}; }
    } const put_back;
    int pieces = 0;
    plugin::tree_change_pieces.piece_time = std::chrono::microseconds(0); // a change a piece
    // Called after a piece when more are waiting. The first call throws, after "4" has landed.
    plugin::tree_change_pieces.between = [&] {
        if (++pieces == 1) throw std::runtime_error("the piece failed");
    };
    for (char const* v : {"4", "5", "6"}) plugin::post_set_attribute(loop, b, "status", v);
    while (loop->process(kerrow::timedelta::zero())) {}
    EXPECT_EQ(log.count("the piece failed"), 1u) << log.text();
    {
        trevo::document_lock lock(doc);
        EXPECT_EQ(b->get_attribute("status"), "6");
    }
    plugin::post_set_attribute(loop, a, "status", "later");
    while (loop->process(kerrow::timedelta::zero())) {}
    // The calls come after "4" (which throws) and after "5". "6" is the last of its posts and
    // "later" is alone, so neither is followed by another call.
    EXPECT_EQ(pieces, 2);
    trevo::document_lock lock(doc);
    EXPECT_EQ(a->get_attribute("status"), "later");
    // The listener is a local object and must not stay on the node after the test.
    a->remove_listener(&refusing);
}

} // namespace
