/*
 * Exercises the engine through its sequencer handle: construction, settings, reset and
 * destruction, error reports, scheduling and deactivation of items, and text flattened through
 * filters. Most tests share one fixture under several alias names. They prepare its document and
 * args, call start() to build the engine from them, and then let it work with settle() or
 * advance_to(). Results are read back from the document's entries and attributes, the engine's
 * queues, the log in memory, and the journal of phases that recorder items went through.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <thread>

#include "kerrow/protocols/http/client_interface.hpp"
#include "sequencer/atom_conflict_resolver.hpp"
#include "sequencer/children_in_pieces.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/persister.hpp"
#include "sequencer/sub_handler.hpp"
#include "sequencer/synchronizer.hpp"
#include "sequencer/text_access.hpp"
#include "sequencer_fixture.hpp"

namespace tollary::schedule::testing {
namespace {

using construction = sequencer_fixture;

TEST(init_args, defaults_and_setters_that_leave_the_original_alone) {
    sequencer::init_args const a;
    EXPECT_EQ(a.preschedule(), 5.0f);
    EXPECT_EQ(a.rounds_without_sleep(), 1000);
    EXPECT_EQ(a.http_client_timeout(), kerrow::time::from_seconds(100));
    EXPECT_EQ(a.timer(), kerrow::get_system_timer());
    EXPECT_TRUE(std::dynamic_pointer_cast<linux_synchronizer>(a.sync()));
    EXPECT_TRUE(a.be_verbose());
    EXPECT_TRUE(a.initialize_plugins());
    EXPECT_FALSE(a.initialize());
    EXPECT_FALSE(a.shared_core());
    EXPECT_FALSE(a.logger());
    EXPECT_FALSE(a.root());
    EXPECT_FALSE(a.watchdog());
    EXPECT_TRUE(a.writable_data_directory().empty());

    // A setter has the name of its getter but takes a value and returns a changed copy, which is
    // why calls can be chained on a const object.
    sequencer::init_args const b = a.preschedule(2.5f).rounds_without_sleep(7).be_verbose(false).writable_data_directory("/d");
    EXPECT_EQ(a.preschedule(), 5.0f);
    EXPECT_EQ(a.rounds_without_sleep(), 1000);
    EXPECT_EQ(b.preschedule(), 2.5f);
    EXPECT_EQ(b.rounds_without_sleep(), 7);
    EXPECT_FALSE(b.be_verbose());
    EXPECT_EQ(b.writable_data_directory(), "/d");
}

TEST_F(construction, needs_an_event_loop_and_a_settings_element) {
    EXPECT_THROW(sequencer(args.shared_core(nullptr)), std::invalid_argument);
    // The line above changed only a copy, so the event loop is in place again here and the root
    // alone is missing.
    EXPECT_THROW(sequencer(args.root(trevo::node())), std::invalid_argument);
}

TEST_F(construction, writes_the_settings_in_force_and_reads_given_ones) {
    // "loud" is no number, so construction falls back to 50 and writes that into the document over
    // the bad text.
    set_string(settings, "log_level", "loud");
    start();
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(settings, "log_level")), "50");
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(settings, "pre_schedule")), "5");
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(settings, "statistics")), "no");
    EXPECT_EQ(trevo::treeutil::simple_flatten(
                  trevo::treeutil::get_entry(root, "/config/override/disable_gfx_clip_root")),
              "no");
    // The element for error records exists from construction on, before anything is reported.
    EXPECT_TRUE(error_records());
    EXPECT_EQ(seq.get_log_level(), 50);
    EXPECT_EQ(seq.element(), settings);

    // The trailing space is tolerated, and the level read goes on to the logger as well as to the
    // engine.
    set_string(settings, "log_level", "95 ");
    engine().read_log_level();
    EXPECT_EQ(seq.get_log_level(), 95);
    EXPECT_EQ(logger->get_accepted_level(), 95);
    // "nan" is refused as a preschedule: the engine uses 5 and the entry is rewritten to match.
    set_string(settings, "pre_schedule", "nan");
    engine().read_pre_schedule();
    EXPECT_EQ(engine().preschedule(), 5.0f);
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(settings, "pre_schedule")), "5");
}

TEST_F(construction, takes_the_preschedule_and_data_directory_given) {
    // The setters return copies, so the result must be assigned back or start() would see the old
    // values.
    args = args.preschedule(0.25f).writable_data_directory("/var/lib/x");
    start();
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(settings, "pre_schedule")), "0.25");
    EXPECT_EQ(seq.get_writable_data_directory(), "/var/lib/x");
    EXPECT_TRUE(seq.get_http_client());
    EXPECT_TRUE(seq.get_io_task_serializer());
    EXPECT_TRUE(seq.get_low_pri_task_serializer());
    EXPECT_TRUE(seq.get_thread_pool());
}

TEST_F(construction, makes_one_atom_conflict_resolver_that_logs_to_the_engine_logger) {
    start();
    std::shared_ptr<atom_conflict_resolver> atoms = seq.get_atom_conflict_resolver();
    ASSERT_TRUE(atoms);
    EXPECT_EQ(seq.get_atom_conflict_resolver(), atoms);
    // Using an item that belongs to no atom is the resolver's level-20 line.
    trevo::node cue = element(root, "cue");
    atoms->use_atom(item(seq, cue, at(1)));
    EXPECT_EQ(count_in_log("Attempted to use component that was not prepared.\n"), 1u);
}

TEST_F(construction, upgrades_a_document_without_format) {
    // With no format attribute on the root, construction removes "element" below /logic and
    // "layer" below /transitions but keeps their other children, such as "keep".
    element(element(root, "logic"), "element");
    element(trevo::treeutil::get_entry(root, "/logic"), "keep");
    element(element(root, "transitions"), "layer");
    element(settings, "handler", {{"instance", "gfx"}, {"type", "t"}});
    // This handler has both attributes. Its name stays "own" and the instance value is dropped,
    // whereas the one above, without a name, takes "gfx" from its instance.
    element(settings, "handler", {{"name", "own"}, {"instance", "other"}});
    start();
    // The attribute records that the upgrade is done; a document that already says 2 is left as it
    // is, as the next test shows.
    EXPECT_EQ(root->get_attribute("format"), "2");
    EXPECT_FALSE(trevo::treeutil::get_entry(root, "/logic/element"));
    EXPECT_FALSE(trevo::treeutil::get_entry(root, "/transitions/layer"));
    EXPECT_TRUE(trevo::treeutil::get_entry(root, "/logic/keep"));
    trevo::node gfx = seq.get_handler_settings("gfx");
    ASSERT_TRUE(gfx);
    EXPECT_EQ(gfx->get_attribute("instance"), "");
    trevo::node own = seq.get_handler_settings("own");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->get_attribute("instance"), "");
}

TEST_F(construction, leaves_a_format_2_document_alone) {
    root->set_attribute("format", "2");
    element(element(root, "logic"), "element");
    element(settings, "handler", {{"instance", "gfx"}});
    start();
    EXPECT_TRUE(trevo::treeutil::get_entry(root, "/logic/element"));
    // Settings are looked up by name, and without the upgrade the instance attribute does not
    // serve as one.
    EXPECT_FALSE(seq.get_handler_settings("gfx"));
    EXPECT_EQ(trevo::treeutil::find_child_element(settings, "handler")->get_attribute("instance"), "gfx");
}

TEST_F(construction, weak_handles_expire_with_the_engine_and_serializers_keep_it) {
    start();
    weak_sequencer weak = seq.get_weak_reference();
    EXPECT_TRUE(weak.lock() == seq);
    auto serializer = seq.get_task_serializer();
    sequencer copy = seq;
    seq = sequencer();
    copy = sequencer();
    // Both handles are gone, so the serializer alone keeps the engine alive here.
    EXPECT_TRUE(weak.lock());
    serializer.reset();
    EXPECT_FALSE(weak.lock());
    // Making a handle from an expired weak one gives a null handle and does not throw.
    EXPECT_FALSE(sequencer(weak));
}

TEST_F(construction, destroy_resets_and_leaves_a_null_handle) {
    start();
    item cue = schedule_cue("cue", 10);
    weak_sequencer weak = seq.get_weak_reference();
    seq.destroy();
    EXPECT_FALSE(seq);
    EXPECT_FALSE(cue.in_queue());
    // The test still holds the item, so this also shows that an item does not keep its engine
    // alive.
    EXPECT_FALSE(weak.lock());
}

// A feedback writer let go by the reset hands its node to the janitor with
// a new queued item; that item goes while the engine can still release its
// data, rather than being kept forever once the engine has gone.
TEST_F(construction, destroy_lets_go_of_items_queued_while_it_resets) {
    start();
    trevo::node fb = trevo::treeutil::acquire_entry(root, "/state/fb");
    {
        // The inner scope drops the local item handle, leaving the queued item to the engine, so
        // that the reset inside destroy() is what lets go of the feedback writer.
        trevo::document_lock lock(doc());
        item cue = schedule_cue("cue", 10);
        cue.set_actor_data(std::make_shared<trevo_feedback>(seq, fb, 50));
    }
    weak_sequencer weak = seq.get_weak_reference();
    // The capture must begin before destroy(), because a leak would be reported on std::cerr while
    // the engine goes.
    captured_output out;
    seq.destroy();
    EXPECT_FALSE(weak.lock());
    EXPECT_EQ(trevo::treeutil::get_entry(fb, "state")->get_attribute("status"), "success");
    EXPECT_EQ(out.err().find("Leaking memory"), std::string::npos) << out.err();
}

TEST_F(construction, reset_empties_queues_errors_and_caches) {
    start();
    item cue = schedule_cue("cue", 10);
    seq.report_error("old", "news");
    // Looking the actor up puts it into the cache, which gives the reset something to clear.
    actor rec = seq.find_actor("recorder", "rec");
    seq.reset();
    EXPECT_TRUE(engine().is_idle());
    EXPECT_FALSE(cue.in_queue());
    EXPECT_TRUE(error_summaries().empty());
    EXPECT_TRUE(engine().needs_initialization());
    EXPECT_EQ(engine().actor_cache().count("rec"), 0u);
    // The test still holds the old actor, so its address cannot be used again, and a different
    // address proves that a new actor was made.
    EXPECT_FALSE(&seq.find_actor("recorder", "rec").impl() == &rec.impl());
}

// -- reports -----------------------------------------------------------------

using reports = sequencer_fixture;

TEST_F(reports, one_record_per_summary_newest_first) {
    start();
    attribute_recorder status(settings, "status");
    doc()->add_document_listener(&status);
    seq.report_error("a", "first");
    seq.report_error("a", "second");
    seq.report_error("b", "");
    // A slash would split the summary into two path steps, so the record is stored as c_SLASH_d
    // while the summary and status keep "c/d".
    seq.report_error("c/d", "");
    seq.report_error("c/d", "again");
    doc()->remove_document_listener(&status);
    EXPECT_EQ(error_summaries(), (std::vector<std::string>{"c/d", "b", "a"}));
    trevo::node a = trevo::treeutil::get_entry(root, "/error/a");
    ASSERT_TRUE(a);
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(a, "description")), "second");
    trevo::node cd = trevo::treeutil::get_entry(root, "/error/c_SLASH_d");
    ASSERT_TRUE(cd);
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(cd, "description")), "again");
    // Five reports give three status values: repeating a summary does not announce it again.
    EXPECT_EQ(status.values, (std::vector<std::string>{"error: a", "error: b", "error: c/d"}));
    auto messages = log_target->messages();
    // The log, unlike the status, gets a line for each report, so "a" appears twice.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](auto const& m) { return m.text == "a\n" && m.level == 20; }), 2);
}

TEST_F(reports, an_empty_summary_reuses_one_unnamed_record) {
    start();
    seq.report_error("", "one");
    seq.report_error("", "two");
    trevo::node errors = error_records();
    // The second report finds the record of the first and replaces its description, so there is
    // still one child.
    ASSERT_EQ(errors->number_of_children(), 1u);
    trevo::node record = errors->first_child();
    EXPECT_EQ(record->get_attribute("name"), "entry");
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(record, "description")), "two");
}

TEST_F(reports, a_summary_that_climbs_the_path_stays_below_error) {
    start();
    // Taken as a path step, ".." would lead from the error element up to the root. The checks make
    // sure that the root gained no description and that the record is below error.
    seq.report_error("..", "up");
    EXPECT_EQ(root->get_attribute("name"), "entry");
    EXPECT_FALSE(trevo::treeutil::get_entry(root, "description"));
    EXPECT_EQ(error_records()->number_of_children(), 1u);
}

TEST_F(reports, a_note_logs_and_sets_the_status) {
    start();
    seq.report_note("tape low");
    EXPECT_EQ(settings->get_attribute("status"), "note: tape low");
    ASSERT_FALSE(log_target->messages().empty());
    EXPECT_EQ(log_target->messages().back().text, "note: tape low\n");
    EXPECT_EQ(log_target->messages().back().level, 40);
}

TEST_F(reports, queue_status_of_an_idle_and_a_busy_engine) {
    start();
    std::string const rulers = "=== Pre Queue =========================================\n"
                               "=== Run Queue =========================================\n"
                               "=== Post Queue ========================================\n"
                               "=======================================================\n";
    std::ostringstream idle;
    seq.write_queue_status(idle);
    EXPECT_EQ(idle.str(), "0/0/0 items\n" + rulers);
    std::ostringstream long_only;
    // write() gives the queue sections alone; write_queue_status() puts the line with the
    // pre/run/post counts in front of them.
    seq.write(long_only);
    EXPECT_EQ(long_only.str(), rulers);

    item cue = schedule_cue("cue", 10);
    std::ostringstream busy, stack;
    seq.write_queue_status(busy);
    // The item's text is written separately and pasted into the expectation, so the test does not
    // depend on its wording. It ends without a newline, which the expected text adds.
    write_item_stack(stack, cue);
    EXPECT_EQ(busy.str(), "1/0/0 items\n=== Pre Queue =========================================\n" + stack.str() +
                              "\n=== Run Queue =========================================\n"
                              "=== Post Queue ========================================\n"
                              "=======================================================\n");
}

// -- scheduling --------------------------------------------------------------

using scheduling = sequencer_fixture;

TEST_F(scheduling, schedule_now_passes_through_entries_one_level) {
    start();
    trevo::node group = element(root, "entry", {{"name", "group"}});
    trevo::node a = element(group, "a");
    text(group, "words");
    trevo::node inner = element(group, "entry", {{"name", "inner"}});
    element(inner, "b");
    // Of the three children only "a" gets an item: text is not an element, and the nested entry is
    // neither scheduled nor opened.
    seq.schedule_now(group);
    ASSERT_EQ(engine().pre_queue().size(), 1u);
    EXPECT_EQ(engine().pre_queue().front().element(), a);
    EXPECT_TRUE(seq.is_subtree_active(group));
    EXPECT_FALSE(seq.is_subtree_active(inner));

    // Scheduled by itself, the inner entry adds an item for "b", which makes two.
    seq.schedule_now(inner);
    EXPECT_EQ(engine().pre_queue().size(), 2u);
    seq.deactivate(group); // the items of the children, and of inner's children
    EXPECT_TRUE(engine().is_idle());
    EXPECT_FALSE(seq.is_subtree_active(group));
}

TEST_F(scheduling, schedule_children_of_an_item_and_deactivate_below_it) {
    start();
    trevo::node n = element(root, "block");
    trevo::node x = element(n, "x");
    element(n, "y");
    item mine = seq.create_context(n);
    // Two contexts for one element let the test tell items on the same child apart by their
    // parent.
    item other = seq.create_context(n);
    EXPECT_FALSE(mine.in_queue());
    seq.schedule_children(mine, n, at(3));
    seq.schedule_children(other, n, at(4));
    // Two children under two contexts make four items; the one at 3 is in front of those at 4.
    ASSERT_EQ(engine().pre_queue().size(), 4u);
    item first = engine().pre_queue().front();
    EXPECT_TRUE(first.parent() == mine);
    EXPECT_EQ(first.when(), at(3));

    // This ends only the item on x whose parent is mine, leaving 4 - 1 = 3.
    seq.deactivate_subitems(x, mine);
    EXPECT_EQ(engine().pre_queue().size(), 3u);
    EXPECT_EQ(engine().collect_items(x).size(), 1u);
    EXPECT_TRUE(engine().collect_items(x).front().parent() == other);
    // A null parent matches any parent, so the item scheduled under the other context goes too.
    seq.deactivate_subitems(x, item());
    EXPECT_TRUE(engine().collect_items(x).empty());

    seq.schedule_children(n, at(5));
    // The two items on y are still queued, and the call above adds one for x and one for y: 2 + 2
    // = 4.
    EXPECT_EQ(engine().pre_queue().size(), 4u);
}

// `deactivate` of an entry of many entries ends what runs on it, on its
// children and, through entries, on theirs, and nothing else: the items
// running below are found from the items when they are few, by the walk of
// its children otherwise (two or more elements running).
TEST_F(scheduling, deactivate_of_an_entry_ends_what_runs_below_it_through_entries) {
    struct case_ {
        char const* name;
        std::vector<std::string> running, ended;
    };
    std::vector<case_> const cases{
        {"one element below two entries", {"c"}, {"c"}},
        {"a child of an element is not reached", {"b"}, {}},
        {"the entry's own and a child", {"dir", "x"}, {"dir", "x"}},
        {"an element of another entry", {"o"}, {}},
        {"three below, walked", {"a", "b", "c"}, {"a", "c"}},
        {"all of them", {"dir", "x", "a", "b", "c", "o"}, {"dir", "x", "a", "c"}},
    };
    for (case_ const& cs : cases) {
        SCOPED_TRACE(cs.name);
        start();
        std::map<std::string, trevo::node> at_name;
        at_name["dir"] = element(root, "entry", {{"name", "dir"}});
        // Fifty entries are far more than the few items running, so walking the children and
        // starting from the items are clearly different routes to the same answer.
        for (int k = 0; k < 50; ++k) element(at_name["dir"], "entry", {{"name", "e" + std::to_string(k)}});
        trevo::node const e3 = trevo::treeutil::get_entry(at_name["dir"], "e3");
        at_name["a"] = element(e3, "a");
        // "b" sits below "a", which is not an entry, so deactivating the directory stops at "a"
        // and leaves "b" running.
        at_name["b"] = element(at_name["a"], "b");
        // "c" is reached through e7 and "inner", both entries, so it is ended although it lies
        // three levels down.
        at_name["c"] = element(element(trevo::treeutil::get_entry(at_name["dir"], "e7"), "entry", {{"name", "inner"}}), "c");
        at_name["x"] = element(at_name["dir"], "x");
        at_name["o"] = element(element(root, "entry", {{"name", "other"}}), "o");
        std::map<std::string, item> items;
        for (std::string const& name : cs.running) {
            // Items due at 30 stay in the pre queue for the whole test, so only deactivate() can
            // end them.
            items[name] = item(seq, at_name[name], at(30));
            items[name].move_to_pre_queue();
        }
        seq.deactivate(at_name["dir"]);
        for (auto const& [name, i] : items) {
            bool const ended = std::find(cs.ended.begin(), cs.ended.end(), name) != cs.ended.end();
            EXPECT_EQ(i.is_active(), !ended) << name;
            EXPECT_EQ(i.in_queue(), !ended) << name;
        }
        // Ends the items that were meant to survive, so they do not carry over into the next case.
        for (auto const& [name, i] : items) i.deactivate();
    }
}

// The element and its children c0, c1, ... of a schedule in pieces.
struct pieces_block {
    trevo::node block;
    // Keeps the children in their first order and holds on to them, so a case can still name one
    // by index after it has moved or left the block.
    std::vector<trevo::node> children;
};

// How often each element was given the status "prequeue": scheduled.
struct scheduled_counter : trevo::read_only_listener {
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const&,
                           std::string const& value) override {
        if (name == "status" && value == "prequeue") ++times[n.get()];
    }
    // Counts are kept by node and not by name, so a child is followed when it moves to another
    // parent. The addresses stay valid while pieces_block holds the nodes.
    std::map<trevo::node_impl const*, int> times;
};

// Whatever changes below the element between the pieces of a schedule in
// pieces (the loop's pass running there, as it does between the pieces of
// a control-port command), every child that was there when it began and
// is there when it ends is scheduled once, and runs; a child that left
// before its turn, or came in meanwhile, is not scheduled.
TEST_F(scheduling, children_in_pieces_schedule_each_child_that_stays_once_whatever_changes_between_pieces) {
    constexpr int count = 40;
    // After the first piece c0 to c3 are scheduled and the walk is about to go on with c4, so
    // children[piece] below is always that next child.
    constexpr std::size_t piece = 4;
    struct case_t {
        char const* change;
        // Called after each piece (`done` of them so far).
        std::function<void(pieces_block&, int done)> between;
        // Moved after it was scheduled: the engine ends that item (as it
        // ends the items of any element that moves), so it does not run.
        std::vector<std::string> ended = {};
    };
    auto remove = [](trevo::node const& c) {
        if (c->parent()) c->parent()->remove_child(c);
    };
    std::vector<case_t> const cases{
        {"the child the walk goes on with is removed",
         [&](pieces_block& b, int done) {
             if (done == 1) remove(b.children[piece]);
         }},
        {"every other child ahead is removed at each piece",
         [&](pieces_block& b, int done) {
             // The first round removes c4, c6 and so on up to c38. Later rounds come across the
             // same children again, which is why remove() first looks for a parent.
             for (std::size_t i = piece * done; i < b.children.size(); i += 2) remove(b.children[i]);
         }},
        {"the child the walk goes on with moves to the front",
         [&](pieces_block& b, int done) {
             // c4 was next and now lies behind the walk. Going on from the position alone would
             // miss it, yet it must be scheduled.
             if (done == 1) b.block->insert_before(b.children[piece], b.block->first_child());
         }},
        {"a child behind the walk moves ahead of it",
         [&](pieces_block& b, int done) {
             // c0 was scheduled in the first piece and now lies ahead, so the walk meets it again
             // and must not schedule it twice.
             if (done == 1) b.block->insert_before(b.children[0], trevo::node::null);
         },
         {"c0"}},
        {"a child ahead of the walk moves behind it",
         [&](pieces_block& b, int done) {
             // c30 has not had its turn and jumps behind the walk, so it has to be picked up all
             // the same.
             if (done == 1) b.block->insert_before(b.children[30], b.block->first_child());
         }},
        {"children come in ahead of the walk and behind it",
         [&](pieces_block& b, int done) {
             // Without this guard another pair of new children would come in after each piece.
             if (done != 1) return;
             element(b.block, "recorder", {{"name", "new_last"}, {"instance", "rec"}, {"description", "d"}});
             // With no parent given, the element is made detached and then put in front, since
             // element() adds at the end.
             b.block->insert_before(
                 element({}, "recorder", {{"name", "new_first"}, {"instance", "rec"}, {"description", "d"}}),
                 b.block->first_child());
         }},
        {"the next child leaves and comes back behind the walk",
         [&](pieces_block& b, int done) {
             if (done == 1) remove(b.children[piece]);
             // c4 is away for a whole piece, so the walk has passed its place by the time it
             // returns at the front. It is there at the beginning and the end, and must be
             // scheduled.
             if (done == 2) b.block->insert_before(b.children[piece], b.block->first_child());
         }},
        {"the next child moves to another element",
         [&](pieces_block& b, int done) {
             if (done == 1) element(root, "other")->insert_before(b.children[piece], trevo::node::null);
         }},
    };
    start();
    seq.ensure_handler("recorder", "rec");
    for (auto const& k : cases) {
        SCOPED_TRACE(k.change);
        pieces_block b;
        b.block = element(root, "entry");
        for (int i = 0; i < count; ++i)
            b.children.push_back(element(
                b.block, "recorder", {{"name", "c" + std::to_string(i)}, {"instance", "rec"}, {"description", "d"}}));
        // A separate copy of the list decides which children count as old; those that come in
        // during the walk are not in it.
        std::vector<trevo::node> const there_at_start = b.children;
        journal.clear();
        scheduled_counter scheduled;
        doc()->add_document_listener(&scheduled);
        {
            // One engine serves all the cases and its time keeps moving, so the items are placed
            // relative to now() and not at a fixed time.
            children_in_pieces work(seq.create_context(b.block), b.block, at(now() + 1));
            int done = 0;
            // schedule() takes up to `piece` children and returns true once none are left, so the
            // change is made only between two pieces.
            while (!work.schedule(piece)) {
                k.between(b, ++done);
                // Lets the engine react to the change before the next piece, for example by ending
                // the item of an element that moved.
                settle();
            }
            // Some cases act after the second piece, so the walk must have had more than two
            // breaks for the test to mean anything.
            EXPECT_GT(done, 2);
        }
        advance_to(now() + 2);
        // The listener is a local object and must be taken off the document before it goes out of
        // scope.
        doc()->remove_document_listener(&scheduled);
        std::map<std::string, int> runs;
        for (auto const& r : journal)
            if (r.phase == "run") ++runs[r.element];
        for (trevo::node c = b.block->first_child(); c; c = c->next_sibling()) {
            std::string const name = trevo::treeutil::name(c);
            bool const old = std::find(there_at_start.begin(), there_at_start.end(), c) != there_at_start.end();
            bool const ended = std::find(k.ended.begin(), k.ended.end(), name) != k.ended.end();
            // A child that was there from the start counts one, even if it moved; a newcomer
            // counts none.
            EXPECT_EQ(scheduled.times[c.get()], old ? 1 : 0) << name;
            EXPECT_EQ(runs[name], old && !ended ? 1 : 0) << name;
        }
        // For a child that left, the count depends on whether its turn came first, so both none
        // and one are right, but never two.
        for (auto const& c : b.children)
            if (c->parent() != b.block.get()) EXPECT_LE(scheduled.times[c.get()], 1) << trevo::treeutil::name(c);
        // Clears away the block and the possible "other" element, so the next case starts with
        // neither in the document.
        remove(b.block);
        if (trevo::node other = trevo::treeutil::find_child_element(root, "other")) remove(other);
    }
}

// Held, the items of a schedule in pieces wait out of the engine's reach
// (active, in status "prequeue") until they are released, then run in the
// children's order; those still held when the work goes are let go of.
TEST_F(scheduling, children_in_pieces_held_run_only_once_released) {
    start();
    seq.ensure_handler("recorder", "rec");
    trevo::node block = element(root, "entry", {{"name", "block"}});
    for (int i = 0; i < 10; ++i)
        element(block, "recorder", {{"name", "c" + std::to_string(i)}, {"instance", "rec"}, {"description", "d"}});
    auto const ran = [&] {
        std::vector<std::string> names;
        for (auto const& r : journal)
            if (r.phase == "run") names.push_back(r.element);
        return names;
    };
    {
        // The time is 0, so the items are due from the beginning and holding them is what keeps
        // them from running.
        children_in_pieces work(seq.create_context(block), block, at(0));
        // Called before the first piece, so that no item goes to the engine's queue on the way.
        work.hold();
        while (!work.schedule(3)) settle();
        advance_to(1);
        EXPECT_TRUE(journal.empty());
        EXPECT_TRUE(engine().pre_queue().empty());
        // Held items are out of the queue but still count as active on their elements.
        EXPECT_TRUE(seq.is_subtree_active(block));
        EXPECT_EQ(block->first_child()->get_attribute("status"), "prequeue");
        // release() returns false while items are still held: 4 of 10 go now, and the loop below
        // lets go of 4 and then the last 2.
        EXPECT_FALSE(work.release(4));
        EXPECT_EQ(engine().pre_queue().size(), 4u);
        while (!work.release(4)) settle();
    }
    advance_to(2);
    EXPECT_EQ(ran(), (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"}));
    journal.clear();
    {
        children_in_pieces work(seq.create_context(block), block, at(3));
        work.hold();
        // Five of the ten children get held items and two of those are released. The other three
        // are dropped with the work object, and c5 to c9 never get an item.
        work.schedule(5);
        EXPECT_FALSE(work.release(2));
    }
    advance_to(4);
    EXPECT_EQ(ran(), (std::vector<std::string>{"c0", "c1"}));
    // An idle engine shows that the dropped items left nothing behind in the queues.
    EXPECT_TRUE(engine().is_idle());
}

TEST_F(scheduling, published_sub_handlers_keep_an_existing_name_and_leave_on_dispose) {
    start();
    actor first(new actor_impl(), trevo::node());
    actor second(new actor_impl(), trevo::node());
    subhandler_ptr a = seq.publish_sub_handler(first, "sub");
    EXPECT_TRUE(&seq.find_actor("", "sub").impl() == &first.impl());
    // The name is taken, so the first actor stays in place, but the caller still gets a
    // sub-handler to dispose of.
    subhandler_ptr b = seq.publish_sub_handler(second, "sub");
    EXPECT_TRUE(&seq.find_actor("", "sub").impl() == &first.impl());
    // Disposing of the second publication removes the name, although it led to the first actor.
    b->dispose();
    EXPECT_FALSE(seq.find_actor("", "sub"));
    a.reset(); // already gone: nothing happens
    subhandler_ptr c = seq.publish_sub_handler(second, "sub");
    // Letting the last pointer go has the same effect on the name as calling dispose().
    c.reset();
    EXPECT_EQ(engine().actor_cache().count("sub"), 0u);
}

// Notes which of the two calls arrived and with what arguments, so the test can check that neither
// is turned into the other.
class recording_persister : public persister {
public:
    void persist(std::string const& path, std::string const& file) override { calls.push_back("persist " + path + " " + file); }
    void persist_now(std::string const& path, std::string const& file) override {
        calls.push_back("now " + path + " " + file);
    }
    std::vector<std::string> calls;
};

TEST_F(scheduling, persistence_goes_to_the_persister_when_there_is_one) {
    start();
    // Without a persister the call must simply pass. This one and the last are missing from the
    // expected list, so of four calls two are recorded.
    seq.persist("/", "a.xml");
    auto p = std::make_shared<recording_persister>();
    seq.set_persister(p);
    seq.persist("/", "a.xml");
    seq.persist_now("/logic", "b.xml");
    seq.set_persister(nullptr);
    seq.persist("/", "c.xml");
    EXPECT_EQ(p->calls, (std::vector<std::string>{"persist / a.xml", "now /logic b.xml"}));
}

// -- text access and flattening ---------------------------------------------

// Upper-cases the flattened children of its element, for the item.
class upper_filter : public filter_impl {
public:
    std::string flatten(item i) override {
        // The children are flattened for the same item, so filters nested inside run first. The
        // suffix is added before the loop and is upper-cased with the rest.
        std::string text = i.flatten_children() + i.variable("suffix");
        // std::toupper is undefined for negative values, which a plain char can have, hence the
        // cast to unsigned char.
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }
};

class text_access : public sequencer_fixture {
protected:
    void SetUp() override {
        start();
        seq.add_filter_factory("upper", [](sequencer, trevo::node config) {
            return filter(new upper_filter(), config);
        });
        seq.ensure_handler("upper", "upper");
        subject = element(root, "subject");
        // The context is an item for subject that is never queued; it is there to carry variables
        // and to be the item that texts are flattened for.
        context = seq.create_context(subject);
    }
    trevo::node subject;
    item context;
};

TEST_F(text_access, get_string_prefers_the_entry_then_the_attribute_then_the_variable) {
    // The sources are added from the weakest to the strongest and none is taken away, so each new
    // answer shows that the later source wins over those before it.
    context.set_variable("speed", "9");
    EXPECT_EQ(get_string(context, subject, "speed"), "9");
    // Variables belong to the item, so without one there is nowhere to find the 9.
    EXPECT_EQ(get_string(item(), subject, "speed"), "");
    subject->set_attribute("speed", "7");
    EXPECT_EQ(get_string(context, subject, "speed"), "7");
    trevo::node entry = element(subject, "entry", {{"name", "speed"}});
    text(entry, "5");
    EXPECT_EQ(get_string(context, subject, "speed"), "5");
    // With no element, or a null one, the lookup starts at the item's own element, which is
    // subject.
    EXPECT_EQ(get_string(context, "speed"), "5");
    EXPECT_EQ(get_string(context, trevo::node(), "speed"), "5");
}

TEST_F(text_access, entries_are_flattened_for_the_item_and_plain_without_one) {
    context.set_variable("suffix", "!");
    trevo::node entry = element(subject, "entry", {{"name", "title"}});
    text(entry, "a");
    text(element(entry, "upper"), "b");
    text(entry, "c");
    // The filter turns "b" and the suffix into "B!", which stands between the plain texts.
    EXPECT_EQ(get_string(context, subject, "title"), "aB!c");
    // Without an item no filter runs, and the filtered element is left out together with its text.
    EXPECT_EQ(get_string(item(), subject, "title"), "ac");
    // An entry that is itself filtered gives its filter's text.
    trevo::node shout = element(subject, "upper", {{"name", "shout"}});
    text(shout, "hey");
    EXPECT_EQ(get_string(context, subject, "shout"), "HEY!");
}

// Runs `fn` on a thread with a stack of `bytes`, as small as an item's.
template <class Fn>
void on_small_stack(std::size_t bytes, Fn fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes;
    // the callable itself travels as the void pointer. It is a local here, so the join must come
    // before the return.
    auto run = [](void* f) -> void* {
        (*static_cast<Fn*>(f))();
        return nullptr;
    };
    // ASSERT_EQ leaves the function on failure, so no join is tried on a thread that was not made.
    // It also requires the function to return void.
    ASSERT_EQ(pthread_create(&thread, &attr, run, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Entries nested 10,000 deep (a text body any control client can write)
// flatten on a stack of 256 KiB: the walk keeps a stack of its own.
TEST_F(text_access, deeply_nested_entries_flatten_on_a_small_stack) {
    trevo::node at = element(subject, "text");
    trevo::node const body = at;
    for (int i = 0; i < 10000; ++i) {
        // One level in a thousand holds an "x": i = 0, 1000, up to 9000 gives the ten in the
        // expected text.
        text(at, i % 1000 == 0 ? "x" : "");
        at = element(at, "entry");
    }
    text(at, "deep");
    text(element(at, "upper"), "u");
    std::string flat;
    // Only the flattening runs on the small stack; the tree is built on the test's own thread.
    on_small_stack(256 * 1024, [&] { flat = context.flatten_children(body); });
    EXPECT_EQ(flat, "xxxxxxxxxxdeepU");
}

TEST_F(text_access, acquire_string_writes_the_default_once) {
    // The default is returned and also written as an entry, which set_string() then overwrites, so
    // the next call gives "blue".
    EXPECT_EQ(acquire_string(context, subject, "colour", "red"), "red");
    set_string(subject, "colour", "blue");
    EXPECT_EQ(acquire_string(context, subject, "colour", "red"), "blue");
    subject->set_attribute("size", "3");
    // The attribute answers first, so the default "1" is not used.
    EXPECT_EQ(acquire_string(context, "size", "1"), "3");
    context.set_variable("depth", "8");
    subject->set_attribute("depth", "");
    EXPECT_EQ(acquire_string(context, "depth", "2"), "2"); // variables are not asked
    // The default written by the line above is now an entry, and an entry wins over the variable
    // "8".
    EXPECT_EQ(get_string(context, "depth"), "2");
}

TEST_F(text_access, set_string_of_an_absolute_path_writes_from_the_root) {
    // The leading slash makes the path start at the root although subject is passed, and missing
    // steps on the way are created.
    set_string(subject, "/a/b", "x");
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(root, "/a/b")), "x");
    EXPECT_FALSE(trevo::treeutil::get_entry(subject, "a"));
    EXPECT_EQ(create_unique_id().size(), 36u);
}

TEST_F(text_access, flattened_xml_puts_filter_texts_in_place_of_their_elements) {
    trevo::node block = element(subject, "block", {{"kind", "k"}});
    text(block, "1<2");
    std::ostringstream plain;
    write_flattened_xml(context, block, plain);
    // Text is escaped on the way out, so "<" becomes &lt;.
    EXPECT_EQ(plain.str(), "<block kind=\"k\">1&lt;2</block>");
    text(element(block, "upper"), "loud");
    std::ostringstream filtered;
    write_flattened_xml(context, block, filtered);
    // The filter's text takes the place of the whole "upper" element, tags included, while the
    // block keeps its own tag and attribute.
    EXPECT_EQ(filtered.str(), "<block kind=\"k\">1&lt;2LOUD</block>");
}

TEST_F(text_access, elements_without_filter_flatten_to_a_marker_with_a_warning) {
    trevo::node n = element(subject, "line");
    text(n, "a");
    text(element(n, "mystery"), "hidden");
    text(element(n, "upper"), "b");
    // The marker replaces the element and its text "hidden" is not shown. Flattening then goes on,
    // so "b" still reaches its filter.
    EXPECT_EQ(context.flatten_children(n), "a[error: no filter]B");
    EXPECT_NE(output.err().find("Warning: No plugin support filters for <mystery>: \n"), std::string::npos);
}

TEST_F(text_access, flattening_for_an_inactive_item_warns_once_per_logic_element) {
    trevo::node n = element(subject, "line");
    text(element(n, "upper"), "b");
    // This filter element lies below an entry. The entry itself causes no warning, so the two
    // "upper" elements account for the two expected.
    text(element(element(n, "entry"), "upper"), "c");
    context.deactivate();
    // Drops what was written so far, so that only warnings from the flattening below are counted.
    output.clear();
    EXPECT_EQ(context.flatten_children(n), "BC");
    std::string const err = output.err();
    std::size_t warnings = 0;
    for (std::size_t at = err.find("Error: Child item was created on deactivated parent:\n"); at != std::string::npos;
         at = err.find("Error: Child item was created on deactivated parent:\n", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 2u);
}

// A filter that lets the wall clock pass: the slow-filter report.
class sleepy_filter : public filter_impl {
public:
    std::string flatten(item) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        // The tab and the control character show where the result is escaped and where it is
        // passed on as it is.
        return std::string("a\tb\x01");
    }
};

TEST(filter_handle, null_handle_and_the_slow_filter_report) {
    filter none;
    EXPECT_TRUE(none.is_null());
    EXPECT_FALSE(none.settings());

    trevo::scoped_document scope;
    trevo::node e = scope.document()->create_element("slow");
    e->set_attribute("v", "1");
    scope.document()->insert_before(e, trevo::node::null);
    filter slow(new sleepy_filter(), e);
    EXPECT_FALSE(slow.is_null());
    EXPECT_EQ(slow.settings(), e);

    auto target = std::make_shared<kerrow::memory_log_target>();
    auto log = std::make_shared<kerrow::line_logger>("t", 50);
    log->set_log_target(target);
    // Makes this logger the current one for the scope, so the slow-filter report goes to the
    // target read below.
    kerrow::scoped_logger_context context(log);
    captured_output output;
    // The item is made from an empty weak serializer, so the filter handle is tried here without
    // an engine.
    item i(kerrow::weak_task_serializer(), e);
    EXPECT_EQ(slow.flatten(i), "a\tb\x01");
    // The caller gets the raw bytes, whereas the copy on std::clog follows the element's markup
    // and spells the tab and the control character out as \t and \x01.
    EXPECT_EQ(output.log(), "<slow v=\"1\"/>a\\tb\\x01");
    std::string const text = target->text();
    // rfind with position 0 can match only at the beginning, which makes this a prefix test. The
    // measured time that follows varies, so the next check starts again after the number.
    EXPECT_EQ(text.rfind("WARN /: Flatten took ", 0), 0u) << text;
    EXPECT_NE(text.find("us.\n    subtree: \n    result: \"\"\n"), std::string::npos) << text;
}

} // namespace
} // namespace tollary::schedule::testing
