// Reference resolution in element data, and the timing marks of a timecode
// read on the front end's record.

#include <gtest/gtest.h>

#include "element_library/operation_timing.hpp"
#include "plexo/builder.hpp"
#include "plexo/references.hpp"
#include "plexo/timing_marks.hpp"

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/xml_io.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/spawn.hpp>

#include <sstream>

using namespace tollary;
using namespace tollary::plugin;

namespace {

// Keeps a parsed document locked for as long as a test uses it. The member order matters: the lock
// is built from the scope's document, and on destruction root goes first, then the lock, then the
// document itself.
struct tree {
    explicit tree(std::string const& xml) : lock(scope.document()) {
        std::istringstream in(xml);
        root = trevo::read_xml(scope.document(), in);
        scope.document()->insert_before(root, trevo::node()); // absolute paths start at it
    }
    trevo::node at(std::string const& path) const { return trevo::treeutil::get_entry(root, path); }

    trevo::scoped_document scope;
    trevo::document_lock lock;
    trevo::node root;
};

} // namespace

// Each row resolves one entry and checks the node found, whether it is null, and the exact text on
// stderr. Tracing chain1: its text /chain2 leads to another ref, whose text /target leads to an
// element that is no ref, so the walk ends there.
TEST(plexo_references, resolution_table) {
    tree const t("<r><target>T</target><ref name='chain1'>/chain2</ref><ref name='chain2'>/target</ref>"
                 "<ref name='self'>/self</ref><ref name='a'>/b</ref><ref name='b'>/a</ref>"
                 "<ref name='empty'/><refs name='plural'>/target</refs><Ref name='upper'>/target</Ref>"
                 "<ref name='missing'>/nope</ref>"
                 "<ref name='env'><varnode>E</varnode></ref>"
                 "<ref name='env_rest'><varnode>E</varnode>/x</ref>"
                 "<ref name='env_element'><varnode><n>E</n></varnode>x</ref>"
                 "<ref name='env_missing'><varnode>nobody</varnode>x</ref>"
                 "<envroot><x>X</x></envroot><e/></r>");
    // The item has no serializer behind it. It serves here as the carrier of the environment node
    // E.
    schedule::item const item(kerrow::weak_task_serializer(), t.at("e"));
    item.set_env_node("E", t.at("envroot"));
    struct reference_case {
        std::string node;
        std::string result; // the path of the result, "" for none
        std::string std_err;
    };
    // An element whose tag is not exactly "ref" resolves to itself, so refs and Ref come back
    // unchanged. The cycles end in an error that names the text of the ref passed in: a gives
    // '/b'. With a varnode, the text after it is a path below the environment node, so E plus /x
    // gives /envroot/x. A name wrapped in a child element is not read, which leaves the two blanks
    // in "name  found".
    reference_case const cases[] = {
        {"chain1", "/target", ""},
        {"target", "/target", ""},
        {"empty", "", "resolve references: Invalid reference to ''\n"}, // what the empty path gives
        {"plural", "/plural", ""},
        {"upper", "/upper", ""},
        {"missing", "", "resolve references: Invalid reference to '/nope'\n"},
        {"self", "", "resolve references: Invalid reference to '/self'\n"},
        {"a", "", "resolve references: Invalid reference to '/b'\n"},
        {"env", "/envroot", ""},
        {"env_rest", "/envroot/x", ""},
        {"env_element", "", "No environment node with name  found.\n"},
        {"env_missing", "", "No environment node with name nobody found.\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.node);
        // Capturing afresh for each row keeps one row's message out of the next comparison.
        testing::internal::CaptureStderr();
        trevo::node const found = plexocmd::resolve_reference(item, t.at(c.node));
        std::string const err = testing::internal::GetCapturedStderr();
        // Environment nodes are the item's own copies: their paths start elsewhere.
        std::string const path = found ? trevo::treeutil::path(found) : std::string();
        // Compares just the tail of the path, as long as the expected text: for /envroot/x that is
        // the last ten characters. The std::min keeps the start position from underflowing when
        // the path is shorter. An empty expectation matches here whatever was found, so the null
        // check that follows decides those rows.
        EXPECT_EQ(path.substr(path.size() - std::min(path.size(), c.result.size())), c.result);
        EXPECT_EQ(found.get() == nullptr, c.result.empty());
        EXPECT_EQ(err, c.std_err);
    }
    EXPECT_FALSE(plexocmd::resolve_reference(item, trevo::node()));
}

// Guards the cycle detection against mistaking length for a loop: a limit on hops below 500 would
// make this fail.
TEST(plexo_references, a_long_acyclic_chain_is_followed_to_its_end) {
    std::string xml = "<r><end>E</end>";
    // Entry r0 points to /r1, r1 to /r2 and so on; r499 closes the chain by pointing to /end.
    for (int i = 0; i < 500; ++i)
        xml += "<ref name='r" + std::to_string(i) + "'>/" + (i == 499 ? std::string("end") : "r" + std::to_string(i + 1)) +
               "</ref>";
    tree const t(xml + "</r>");
    schedule::item const item(kerrow::weak_task_serializer(), t.at("end"));
    EXPECT_EQ(plexocmd::resolve_reference(item, t.at("r0")), t.at("end"));
}

namespace {

// The item "tc" below a parent and a grandparent; the grandparent carries
// the record when asked.
struct timing_fixture {
    // Each item is built on the one before it, so the declaration order grandparent, parent, item
    // has to stay.
    explicit timing_fixture(bool record)
        : t("<r><h/><g/><p/><e><tc_get>0</tc_get></e></r>"), clock(std::make_shared<kerrow::manual_clock>()),
          grandparent(kerrow::weak_task_serializer(), t.at("g")), parent(grandparent, t.at("p")),
          item(parent, t.at("e")) {
        if (record) {
            timing = std::make_shared<element_scheduling::operation_timing>(clock, nullptr);
            // The record sits two levels above the item, so a mark made on the item has to climb
            // past the parent, which has none.
            grandparent.set_actor_data(timing);
        }
    }
    // Released here: an item without a serializer could not release it later.
    ~timing_fixture() {
        if (grandparent)
            grandparent.set_actor_data(nullptr);
    }
    // The "tc_get" row of the dispatcher on the item; its command.
    std::shared_ptr<plexo_command> dispatch() {
        // The dispatcher needs a yield context, so it runs as a coroutine on a private io_context.
        // The call to run() returns when the coroutine has finished, which keeps the locals
        // captured by reference alive long enough.
        std::map<std::string, bool> toggles;
        auto const builder = make_command_builder(item, t.at("h"), toggles, directives, nullptr, nullptr);
        boost::asio::io_context io;
        boost::asio::spawn(io, [&](coro::yield_context yield) {
            dynamic_cast<standard_command_builder&>(*builder).dispatch_body_child(t.at("e/tc_get"), yield);
        });
        io.run();
        // The directives belong to the fixture and accumulate, so this count holds for one
        // dispatch per fixture. With no command the function returns null, and the caller's
        // ASSERT_TRUE stops the test.
        EXPECT_EQ(directives.commands.size(), 1u);
        return directives.commands.empty() ? nullptr : directives.commands[0];
    }

    tree t;
    std::shared_ptr<kerrow::manual_clock> clock;
    schedule::item grandparent, parent, item;
    std::shared_ptr<element_scheduling::operation_timing> timing;
    plexo_directives directives;
};

} // namespace

TEST(plexo_timing, the_timecode_read_marks_a_grandparents_record) {
    timing_fixture f(true);
    auto const command = f.dispatch();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->text(), "TC*TC GET 0");
    ASSERT_TRUE(f.timing->sent_to_engine);
    // The manual clock has not moved since the dispatch, so the mark equals the present time
    // exactly.
    EXPECT_EQ(*f.timing->sent_to_engine, f.clock->now());
    EXPECT_FALSE(f.timing->answered_by_engine);
    f.clock->advance(kerrow::timedelta::milliseconds(40));
    // Calling the handler by hand stands for the engine's reply; the 40 ms advanced before it
    // become the distance between the two marks.
    command->handler()("TC=10:00:00:00");
    ASSERT_TRUE(f.timing->answered_by_engine);
    EXPECT_EQ(*f.timing->answered_by_engine - *f.timing->sent_to_engine, kerrow::timedelta::milliseconds(40));
    // A second mark keeps the later time.
    f.clock->advance(kerrow::timedelta::milliseconds(10));
    plexocmd::mark_operation_time(plexocmd::sent_to_engine, f.item);
    // The clock now stands 50 ms after the first mark, so an unchanged first mark would fail this.
    EXPECT_EQ(*f.timing->sent_to_engine, f.clock->now());
    plexocmd::mark_operation_time(3, f.item); // no such kind
    EXPECT_FALSE(f.timing->handed_to_renderer || f.timing->returned_to_front_end);
}

// The command must not keep the item alive. With the fixture's handles to item and parent dropped,
// the handler has no item to start from, although the grandparent and its record still exist. The
// mark made at dispatch stays.
TEST(plexo_timing, an_answer_after_the_item_is_gone_marks_nothing) {
    timing_fixture f(true);
    auto const command = f.dispatch();
    ASSERT_TRUE(command);
    auto const timing = f.timing;
    f.item = schedule::item();
    f.parent = schedule::item();
    command->handler()("TC=10:00:00:00");
    EXPECT_TRUE(timing->sent_to_engine);
    EXPECT_FALSE(timing->answered_by_engine);
}

TEST(plexo_timing, an_item_without_a_record_is_left_alone) {
    timing_fixture f(false);
    auto const command = f.dispatch();
    ASSERT_TRUE(command);
    command->handler()("x");
    // Neither the dispatch nor the answer may create a record where there was none.
    EXPECT_FALSE(f.grandparent.get_actor_data_body());
}
