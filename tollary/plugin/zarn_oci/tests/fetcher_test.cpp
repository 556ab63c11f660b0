// The background fetcher on a real session of libstoreback.so, on SQLite
// and on the PostgreSQL cluster: one database call per pass, the statuses
// of the asking nodes, bad ids and rows, the push pull, a job joining the
// running pass.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kerrow/testing/captured_stream.hpp"
#include "kerrow/testing/test_log.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/listener.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"
#include "trevo/xml/xml_io.hpp"
#include "zarn_fixture.hpp"
#include "zarn_oci/async_db_fetcher.hpp"
#include "zarn_oci/status_tasks.hpp"

namespace {

using namespace zarn_test;
namespace plugin = tollary::plugin;
namespace storeback = tollary::storeback;

// A real session that counts its data calls and, while `held`, holds each
// one before it reaches the database until the test lets it go.
class gated_session : public storeback::db_session_interface {
public:
    explicit gated_session(std::shared_ptr<storeback::db_session_interface> inner) : inner_(std::move(inner)) {}

    // The ids are recorded before the gate, so wait_for_calls() returns while the call is still
    // held. The mutex is given up before the database is asked, so the test can read the list or
    // release the gate during a slow query.
    std::vector<storeback::db_result> get_data_list(std::vector<int> ids) override {
        std::unique_lock lock(mutex_);
        calls.push_back(ids);
        entered_.notify_all();
        open_.wait(lock, [&] { return !held; });
        lock.unlock();
        return inner_->get_data_list(std::move(ids));
    }
    std::vector<int> get_ids(std::string const& sub_category) override { return inner_->get_ids(sub_category); }
    // An interrupt goes to the inner session and does not open the gate. A test that holds a call
    // has to release() it before the fetcher's thread can be joined.
    void interrupt() override { inner_->interrupt(); }
    std::vector<storeback::db_element> try_get_elements(int days, std::string order) override {
        return inner_->try_get_elements(days, std::move(order));
    }
    std::vector<storeback::db_result> try_get_data(std::vector<int> ids) override { return inner_->try_get_data(ids); }
    std::string try_run_query(std::string const& sql, std::string& option) override {
        return inner_->try_run_query(sql, option);
    }
    void try_do_db_update(std::string const& sql, std::string& result) override { inner_->try_do_db_update(sql, result); }
    bool reconnect() override { return inner_->reconnect(); }
    std::vector<int> try_get_ids(std::string const& sub_category) override { return inner_->try_get_ids(sub_category); }

    // Waits until `n` calls have been made.
    bool wait_for_calls(std::size_t n) {
        std::unique_lock lock(mutex_);
        // The limit turns a fetcher that never calls into a failed assertion instead of a test
        // that hangs.
        return entered_.wait_for(lock, std::chrono::seconds(60), [&] { return calls.size() >= n; });
    }
    void release() {
        {
            // Changed under the mutex so that a call between its check of `held` and its sleep
            // cannot lose the wake-up.
            std::lock_guard lock(mutex_);
            held = false;
        }
        open_.notify_all();
    }
    std::vector<std::vector<int>> call_list() {
        std::lock_guard lock(mutex_);
        return calls;
    }

    // The tests set this directly only before start(), while no other thread uses the session;
    // later it changes through release(), under the mutex.
    bool held = false;

private:
    std::shared_ptr<storeback::db_session_interface> inner_;
    std::mutex mutex_;
    std::condition_variable entered_, open_;
    std::vector<std::vector<int>> calls;
};

// Two threads are at work: the fetcher's own, run by `runner`, and the test's, which pumps `loop`.
// The usual order is make(), asker() and enqueue(), start(), then pump_until(). Without pumping,
// neither elements nor statuses reach the tree.
class fetcher : public testing::TestWithParam<backend> {
protected:
    void SetUp() override {
        trevo::document_lock lock(doc);
        // The asking nodes live below <asking/>, apart from the name space "ns" where the fetched
        // elements go, so their statuses do not mix with the content compared.
        root = trevo::treeutil::xml_to_element(doc, "<entry><asking/></entry>");
        doc->insert_before(root, trevo::node::null);
        factory.reset(storeback::load_storeback(log.logger, "storeback.dll"));
        ASSERT_NE(factory, nullptr) << err.text();
    }
    void TearDown() override {
        // Ending the runner joins the fetcher's thread. It goes first, so that nothing runs in the
        // fetcher when it is let go, nor in the session, the loop and the document after it.
        runner.reset();
        made.reset();
    }

    // The fetcher over a real session; nothing runs until start().
    plugin::async_db_fetcher& make(plugin::settings_map more = {}, bool with_session = true) {
        plugin::settings_map s{{"tnsname", edb.db.tnsname()},
                               {"username", "tollary"},
                               {"schemaname", "QUENBY"},
                               {"stored_procedure", "ZARN_CONTENT.GET_DATA"},
                               {"push_stored_procedure", "ZARN_CONTENT.GET_IDS"},
                               {"name_space", "ns"},
                               {"identifier", "element"},
                               {"verbose", "yes"}};
        // Settings of the test replace the defaults of the same name, so an empty value can switch
        // a default procedure off.
        for (auto const& [k, v] : more) s[k] = v;
        // With with_session false the pointer stays null, which is how the fetcher is shown a
        // handler without a database session.
        if (with_session) session = std::make_shared<gated_session>(factory->create_session(s));
        made = std::make_shared<plugin::async_db_fetcher>(s, doc, session, loop, log.logger);
        return *made;
    }
    void start() { runner = std::make_unique<kerrow::thread::scoped_thread_loop_runner>(made, "db_handler [t]: async fetcher"); }

    // An asking node below /asking, status "loading", description "x".
    trevo::node asker(std::string const& name) {
        // "loading" is the value settled() waits to see replaced, and "x" shows whether the answer
        // cleared the description or left it alone.
        trevo::document_lock lock(doc);
        trevo::node n = trevo::treeutil::acquire_entry(root, "asking/" + name);
        n->set_attribute("status", "loading");
        n->set_attribute("description", "x");
        return n;
    }
    plugin::fetch_job job(std::string const& path, trevo::node const& n) {
        return std::make_shared<plugin::fetch_job_impl>(plugin::fetch_job_impl{path, n});
    }
    std::string status(trevo::node const& n, std::string const& name = "status") {
        trevo::document_lock lock(doc);
        return n->get_attribute(name);
    }
    // Runs the loop's tasks until `done` holds.
    bool pump_until(std::function<bool()> const& done) {
        // The loop runs on the test's own thread, so the tree changes here and the condition is
        // looked at between two steps of the loop. Each step waits at most 10 ms, which keeps the
        // deadline of 60 seconds in sight even when nothing happens.
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop->process(kerrow::timedelta::milliseconds(10));
        }
        return true;
    }
    bool settled(trevo::node const& n) { return status(n) != "loading"; }
    // An asking node and a job for each id from 0 to rows - 1, queued at
    // once; true once the started fetcher has answered every one.
    bool fetch_each(plugin::async_db_fetcher& f, int rows, std::vector<trevo::node>& askers) {
        std::vector<plugin::fetch_job> jobs;
        for (int id = 0; id < rows; ++id) {
            askers.push_back(asker(std::to_string(id)));
            jobs.push_back(job("ns/" + std::to_string(id), askers.back()));
        }
        // Queued as one batch before the thread starts, so that the first pass finds all the jobs.
        f.enqueue_all(std::move(jobs));
        start();
        return pump_until(
            [&] { return std::all_of(askers.begin(), askers.end(), [&](auto const& n) { return settled(n); }); });
    }
    std::string xml(std::string const& path) {
        trevo::document_lock lock(doc);
        trevo::node n = trevo::treeutil::get_entry(root, path);
        // An entry that does not exist reads as an empty text, which is how the tests check that
        // nothing was placed.
        if (!n) return "";
        std::ostringstream out;
        trevo::write_compact_xml(n, out);
        return out.str();
    }

    element_database edb{GetParam()};
    library_folder libs;
    kerrow::testing::test_log log;
    kerrow::testing::scoped_capture out{std::cout};
    kerrow::testing::scoped_capture err{std::cerr};
    kerrow::testing::scoped_capture std_log{std::clog};
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::node root;
    std::shared_ptr<kerrow::asyncore> loop = std::make_shared<kerrow::asyncore>(log.logger);
    // The session and the fetcher are declared after the factory and so are destroyed before it,
    // while the library that provides the session's code is still in use.
    std::unique_ptr<storeback::storeback> factory;
    std::shared_ptr<gated_session> session;
    std::shared_ptr<plugin::async_db_fetcher> made;
    std::unique_ptr<kerrow::thread::scoped_thread_loop_runner> runner;
};

TEST_P(fetcher, jobs_for_seven_seven_and_three_cost_one_call_with_three_and_seven) {
    edb.element(3, "<el><t>three</t></el>");
    edb.element(7, "<el><t>seven</t></el>");
    auto& f = make();
    trevo::node a = asker("a"), b = asker("b"), c = asker("c");
    // Two jobs for 7 and one for 3 become the ids 3 and 7: duplicates are folded and the list is
    // sorted, whatever the order of asking. Both nodes that asked for 7 still get their own
    // answer.
    f.enqueue(job("ns/7", a));
    f.enqueue(job("ns/7", b));
    f.enqueue(job("ns/3", c));
    start();
    // The description comes in a task after the status, the last line after both.
    ASSERT_TRUE(pump_until([&] {
        return settled(a) && settled(b) && settled(c) && status(c, "description").empty() &&
               log.contains("Finished async fetch");
    })) << log.text();
    for (auto const& n : {a, b, c}) {
        EXPECT_EQ(status(n), "");
        EXPECT_EQ(status(n, "description"), "");
    }
    EXPECT_EQ(session->call_list(), (std::vector<std::vector<int>>{{3, 7}}));
    // There is no blank between the number and "elements" in the logged text.
    EXPECT_TRUE(log.contains("Starting async fetch of 2elements with ids: '[3, 7]'\n")) << log.text();
    EXPECT_TRUE(log.contains("Got result list of 2 elements with ids: '[3, 7]'\n"));
    EXPECT_TRUE(log.contains("Finished async fetch of 2elements with ids: '[3, 7]'.\n"));
    EXPECT_EQ(log.level_of("Starting async fetch"), 40);
    EXPECT_EQ(xml("ns/7"), "<el name=\"7\"><t>seven</t></el>") << "no payload settings: an empty payload_uri";
    EXPECT_EQ(xml("ns/3"), "<el name=\"3\"><t>three</t></el>");
}

TEST_P(fetcher, ids_that_are_no_numbers_fail_without_a_database_call) {
    auto& f = make();
    struct row {
        // "abc" is no number, "-5" is negative, "ns/" has no id, "other/4" lies outside the name
        // space and so yields an empty step, and 99999999999 does not fit into an int.
        char const* path;
        char const* step;
    } const rows[] = {{"ns/abc", "abc"}, {"ns/-5", "-5"}, {"ns/", ""}, {"other/4", ""}, {"ns/99999999999", "99999999999"}};
    std::vector<trevo::node> nodes;
    for (auto const& r : rows) {
        nodes.push_back(asker(std::to_string(nodes.size())));
        f.enqueue(job(r.path, nodes.back()));
    }
    start();
    ASSERT_TRUE(pump_until([&] {
        return std::all_of(nodes.begin(), nodes.end(), [&](auto const& n) { return settled(n); });
    }));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(status(nodes[i]), "error: Failed to load from db.") << rows[i].path;
        // A failure replaces the status only. The description is cleared on success and keeps its
        // "x" here.
        EXPECT_EQ(status(nodes[i], "description"), "x") << rows[i].path;
        EXPECT_TRUE(has(out.text(), std::string("Error: Failed to convert dbid: '") + rows[i].step +
                                        "' to integer representation.\n"))
            << rows[i].path << "\n" << out.text();
    }
    EXPECT_TRUE(session->call_list().empty());
    // The pass still runs and logs its start with an empty list, but with no valid id there is
    // nothing to ask the database for.
    EXPECT_TRUE(log.contains("Starting async fetch of 0elements with ids: '[]'\n"));
    EXPECT_FALSE(log.contains("Got result list"));
}

TEST_P(fetcher, empty_and_malformed_rows_fail_their_jobs_and_the_others_are_stored) {
    edb.element(8, "");
    edb.element(9, "<el><unclosed></el>");
    edb.element(10, "<el>fine</el>");
    // The two settings make the payload address of each stored element: for id 10 the template
    // gives "/payload/10".
    auto& f = make({{"app_server", "media.example:8080"}, {"payload_uri_template", "/payload/{id}"}});
    trevo::node n8 = asker("8"), n9 = asker("9"), n10 = asker("10"), n11 = asker("11"), nested = asker("n");
    f.enqueue(job("ns/8", n8));
    f.enqueue(job("ns/9", n9));
    f.enqueue(job("ns/10", n10));
    f.enqueue(job("ns/11", n11));
    // The id is the step right after the name space, so this job counts for 10 as well. Five jobs
    // thus give the four ids 8, 9, 10 and 11 in the call checked at the end.
    f.enqueue(job("ns/10/title", nested));
    start();
    ASSERT_TRUE(pump_until([&] { return settled(n8) && settled(n9) && settled(n10) && settled(n11) && settled(nested); }));
    EXPECT_EQ(status(n8), "error: Failed to load from db.");
    EXPECT_EQ(status(n9), "error: Failed to load from db.");
    EXPECT_EQ(status(n11), "error: Failed to load from db.") << "not in the database";
    EXPECT_EQ(status(n10), "");
    EXPECT_EQ(status(nested), "") << "a path inside the element is answered by fetching the element";
    EXPECT_TRUE(log.contains("Error: db_handler failed during async fetch. Received empty xml content from stored "
                             "procedure: 'ZARN_CONTENT.GET_DATA'. Element with path: 'ns/8' does probably not exist in "
                             "the database.\n"))
        << log.text();
    EXPECT_TRUE(log.contains("Error: db_handler failed during async fetch. Received invalid xml content from stored "
                             "procedure: 'ZARN_CONTENT.GET_DATA', \nxml: '<el><unclosed></el>'. \nElement with path: "
                             "'ns/9' does probably contain invalid xml in the database.\n"));
    EXPECT_TRUE(log.contains("XML parsing failed: ")) << "the parser's own line reaches the handler's log";
    EXPECT_EQ(log.count("ns/11"), 0u) << "a missing element has no line";
    // The payload_uri is already on the element when the name is added, which gives this order of
    // attributes.
    EXPECT_EQ(xml("ns/10"), "<el payload_uri=\"http://media.example:8080/payload/10\" name=\"10\">fine</el>");
    // The failed rows leave no empty or partial element behind.
    EXPECT_EQ(xml("ns/8"), "");
    EXPECT_EQ(xml("ns/9"), "");
    EXPECT_EQ(session->call_list(), (std::vector<std::vector<int>>{{8, 9, 10, 11}}));
}

TEST_P(fetcher, a_ten_megabyte_row_is_left_out_by_the_session_and_fails_its_job) {
    // The row the session leaves out looks to the fetcher like an id that is not in the database,
    // so its job fails and the small one beside it is not affected.
    edb.element(20, "<el>" + std::string(10 * 1024 * 1024, 'x') + "</el>");
    edb.element(21, "<el>small</el>");
    auto& f = make();
    trevo::node big = asker("big"), small = asker("small");
    f.enqueue(job("ns/20", big));
    f.enqueue(job("ns/21", small));
    start();
    ASSERT_TRUE(pump_until([&] { return settled(big) && settled(small); })) << log.text();
    EXPECT_EQ(status(big), "error: Failed to load from db.");
    EXPECT_EQ(status(small), "");
    EXPECT_EQ(xml("ns/20"), "");
    EXPECT_EQ(xml("ns/21"), "<el name=\"21\">small</el>");
}

TEST_P(fetcher, a_job_that_comes_during_the_pass_for_its_id_is_answered_by_it) {
    edb.element(9, "<el>nine</el>");
    edb.element(10, "<el>ten</el>");
    auto& f = make();
    // Set before start(), so that the first call is certain to stop at the gate.
    session->held = true;
    trevo::node first = asker("first"), joined = asker("joined"), later = asker("later");
    f.enqueue(job("ns/9", first));
    start();
    // From here on the pass has asked for 9 and is held before the database, so the two jobs below
    // arrive while it is running.
    ASSERT_TRUE(session->wait_for_calls(1));
    f.enqueue(job("ns/9", joined));
    f.enqueue(job("ns/10", later));
    session->release();
    ASSERT_TRUE(pump_until([&] { return settled(first) && settled(joined) && settled(later); }));
    EXPECT_EQ(status(first), "");
    EXPECT_EQ(status(joined), "");
    EXPECT_EQ(status(later), "");
    // The second call has 10 alone. Had the joining job been left for the next pass, that call
    // would be {9, 10}.
    EXPECT_EQ(session->call_list(), (std::vector<std::vector<int>>{{9}, {10}}));
}

TEST_P(fetcher, ten_thousand_requests_over_a_thousand_ids_are_one_call) {
    std::string script = "BEGIN;\n";
    for (int id = 0; id < 1000; ++id)
        script += "INSERT INTO zarn_elements VALUES (" + std::to_string(id) + ", 'news', '<el/>');\n";
    edb.q(script + "COMMIT;");
    auto& f = make({{"verbose", "no"}});
    trevo::node n = asker("all");
    std::vector<plugin::fetch_job> jobs;
    // 7 and 1000 have no common factor, so i * 7 modulo 1000 goes through all thousand ids ten
    // times. Only the last job has a node (id 69993 % 1000 = 993), and its answer marks the end of
    // the pass.
    for (int i = 0; i < 10000; ++i) jobs.push_back(job("ns/" + std::to_string((i * 7) % 1000), i == 9999 ? n : trevo::node()));
    f.enqueue_all(std::move(jobs));
    start();
    ASSERT_TRUE(pump_until([&] { return settled(n); }));
    EXPECT_EQ(status(n), "");
    auto const calls = session->call_list();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].size(), 1000u);
    trevo::document_lock lock(doc);
    // Each id was placed once; ten requests for an id do not make ten elements.
    EXPECT_EQ(trevo::treeutil::get_entry(root, "ns")->number_of_children(), 1000u);
}

// A pass of more rows than one post to the loop carries: malformed rows on
// the posts' edges and a whole post's worth of them fail alone; the others
// enter in the order of one insertion each (every one in front of the
// ones before it), each job answered.
TEST_P(fetcher, rows_over_several_holds_enter_as_one_at_a_time_and_bad_ones_fail_alone) {
    constexpr int rows = 300;
    // The ids 63, 64, 127 and 130 to 199 are malformed: 73 of the 300 rows, which leaves 227
    // elements to be placed.
    auto const bad = [](int id) { return id == 63 || id == 64 || id == 127 || (id >= 130 && id < 200); };
    std::string script = "BEGIN;\n";
    for (int id = 0; id < rows; ++id)
        script += "INSERT INTO zarn_elements VALUES (" + std::to_string(id) + ", 'news', '" +
                  (bad(id) ? std::string("<el><open></el>") : "<el>" + std::to_string(id) + "</el>") + "');\n";
    edb.q(script + "COMMIT;");
    auto& f = make({{"verbose", "no"}});
    std::vector<trevo::node> askers;
    ASSERT_TRUE(fetch_each(f, rows, askers));
    std::string expected_names;
    // Each element enters in front of the ones before it, so the names are expected from 299 down
    // to 0 without the bad ones.
    for (int id = rows - 1; id >= 0; --id)
        if (!bad(id)) expected_names += std::to_string(id) + " ";
    std::string names;
    {
        trevo::document_lock lock(doc);
        trevo::node const ns = trevo::treeutil::get_entry(root, "ns");
        ASSERT_TRUE(ns);
        for (trevo::node_impl* c : ns->children()) names += c->get_attribute("name") + " ";
    }
    EXPECT_EQ(names, expected_names);
    for (int id = 0; id < rows; ++id) {
        // Besides the tree, each asking node has to have the answer for its own row, so an error
        // cannot slip to a neighbour in the same post.
        EXPECT_EQ(status(askers[id]), bad(id) ? "error: Failed to load from db." : "") << id;
        if (!bad(id))
            EXPECT_EQ(xml("ns/" + std::to_string(id)),
                      "<el name=\"" + std::to_string(id) + "\">" + std::to_string(id) + "</el>");
    }
}

// Insertions below a name space's node: on which thread each came, and
// what a client that runs between two of the loop's handlers does once.
class insert_watch : public trevo::read_only_listener {
public:
    void child_inserted(trevo::node const&, trevo::node const& child) override {
        // The mutex is there for the very case the test wants to catch: an insertion from the
        // fetcher's thread.
        std::lock_guard lock(mutex);
        names.push_back(child->get_attribute("name"));
        threads.push_back(std::this_thread::get_id());
        // Posted rather than called, so that it runs as a handler of its own after the current one
        // and does not remove the name space in the middle of an insertion. A watch without
        // `between` needs no loop.
        if (names.size() == 1 && between) boost::asio::post(loop->get_io_service(), between);
    }
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<std::thread::id> threads;
    std::shared_ptr<kerrow::asyncore> loop;
    std::function<void()> between;
};

// The fetcher's thread parses and never changes the tree: every element
// enters on the loop's thread (here the test's, which pumps it), in the
// order of one insertion each, so that the engine never waits for the
// document lock behind the fetcher. A client that removes the name space
// between two pieces loses nothing: the elements placed after it enter a
// name space made anew, every job is answered as stored.
TEST_P(fetcher, elements_enter_on_the_loop_in_pieces_and_a_name_space_removed_between_them_is_made_again) {
    constexpr int rows = 400;
    std::string script = "BEGIN;\n";
    for (int id = 0; id < rows; ++id)
        script += "INSERT INTO zarn_elements VALUES (" + std::to_string(id) + ", 'news', '<el>" + std::to_string(id) +
                  "</el>');\n";
    edb.q(script + "COMMIT;");
    auto& f = make({{"verbose", "no"}});
    insert_watch first, again;
    first.loop = loop;
    trevo::node ns;
    {
        trevo::document_lock lock(doc);
        // The name space is made beforehand so that the watch sees the first insertion already.
        ns = trevo::treeutil::acquire_entry(root, "ns");
        ns->add_listener(&first);
    }
    // Between two pieces: the name space goes, and a watch is put on the one
    // that the next placement makes.
    first.between = [&] {
        trevo::document_lock lock(doc);
        // The test still holds `ns`, so the removed name space and the elements in it can be read
        // at the end.
        root->remove_child(ns);
        // Makes the new name space at once, so that the second watch is on it before the next
        // element enters.
        trevo::node const made = trevo::treeutil::acquire_entry(root, "ns");
        made->set_attribute("backing", "transient");
        made->add_listener(&again);
    };
    std::vector<trevo::node> askers;
    ASSERT_TRUE(fetch_each(f, rows, askers));
    for (int id = 0; id < rows; ++id) EXPECT_EQ(status(askers[id]), "") << id;
    std::vector<std::string> names = first.names;
    // If the cut comes after element 99, the first watch has 0 to 99 and the second 100 to 399.
    // Joined, they have to give each id once and in order.
    names.insert(names.end(), again.names.begin(), again.names.end());
    std::vector<std::string> expected;
    for (int id = 0; id < rows; ++id) expected.push_back(std::to_string(id));
    EXPECT_EQ(names, expected) << "each element placed once, in the order of the rows";
    // The test's thread is the one that pumps the loop, so each insertion has to carry its id.
    for (auto const* w : {&first, &again})
        for (auto const& t : w->threads) EXPECT_EQ(t, std::this_thread::get_id()) << "placed off the loop";
    trevo::document_lock lock(doc);
    trevo::node const now = trevo::treeutil::get_entry(root, "ns");
    ASSERT_TRUE(now);
    // Each one in front of the ones before it, in the name space it entered.
    std::string in_both;
    // The new name space is read first because it has the later elements. With the cut after 99 it
    // reads 399 to 100, and the old one continues with 99 to 0.
    for (auto const& n : {now, ns})
        for (trevo::node_impl* c : n->children()) in_both += c->get_attribute("name") + " ";
    std::string expected_order;
    for (int id = rows - 1; id >= 0; --id) expected_order += std::to_string(id) + " ";
    EXPECT_EQ(in_both, expected_order);
    // Both watches are local and the document outlives the test body, so they have to come off
    // here.
    ns->remove_listener(&first);
    if (now != ns) now->remove_listener(&again);
}

// A piece of the placements that fails (its `between` throwing after the
// first piece) ends its chain, logged once; the placements after it are
// still made, every job is answered as stored, and a later pass places
// its element too.
TEST_P(fetcher, a_failed_piece_of_the_placements_leaves_the_rest_placed_and_later_passes_go_on) {
    constexpr int rows = 20;
    std::string script = "BEGIN;\n";
    // One row more than the first pass asks for: id 20 is kept for the later pass.
    for (int id = 0; id <= rows; ++id)
        script += "INSERT INTO zarn_elements VALUES (" + std::to_string(id) + ", 'news', '<el>" + std::to_string(id) +
                  "</el>');\n";
    edb.q(script + "COMMIT;");
    // The fetcher goes on until TearDown(), after the locals of this test are gone, so the hook
    // that refers to `pieces` has to be cleared on the way out.
    struct sizes_put_back {
        ~sizes_put_back() { plugin::tree_change_pieces = {}; }
    } const put_back;
    int pieces = 0;
    // No time for a piece means that each one makes a single change, so `between` gets its turn
    // right after the first.
    plugin::tree_change_pieces.piece_time = std::chrono::microseconds(0);
    plugin::tree_change_pieces.between = [&] {
        if (++pieces == 1) throw std::runtime_error("the piece failed");
    };
    auto& f = make({{"verbose", "no"}});
    std::vector<trevo::node> askers;
    ASSERT_TRUE(fetch_each(f, rows, askers));
    for (int id = 0; id < rows; ++id) {
        EXPECT_EQ(status(askers[id]), "") << id;
        EXPECT_EQ(xml("ns/" + std::to_string(id)),
                  "<el name=\"" + std::to_string(id) + "\">" + std::to_string(id) + "</el>");
    }
    // The hook was called again after it had thrown, so the work went on in further pieces.
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(log.count("Exception in a piece of the database's tree changes in pieces: the piece failed\n"), 1u)
        << log.text();

    trevo::node const later = asker(std::to_string(rows));
    // The thread is already running and idle, so this job starts a new pass by itself.
    f.enqueue(job("ns/" + std::to_string(rows), later));
    ASSERT_TRUE(pump_until([&] { return settled(later); }));
    EXPECT_EQ(status(later), "");
    EXPECT_EQ(xml("ns/" + std::to_string(rows)),
              "<el name=\"" + std::to_string(rows) + "\">" + std::to_string(rows) + "</el>");
}

TEST_P(fetcher, the_push_pull_queues_the_sub_category_without_nodes) {
    edb.element(1, "<el>one</el>", "sport");
    edb.element(2, "<el>two</el>", "sport");
    edb.element(3, "<el>three</el>", "news");
    // No job is queued here. The pull that runs at the start of the thread is the only source of
    // work.
    make({{"enable_push", "yes"}, {"push_filter", "sport"}});
    start();
    ASSERT_TRUE(pump_until([&] { return !xml("ns/1").empty() && !xml("ns/2").empty(); }));
    EXPECT_TRUE(log.contains("Start async pull of 2 elements which match the push_filter: 'sport'.\n")) << log.text();
    EXPECT_EQ(xml("ns/3"), "");
    // The sub category picks 1 and 2, and both travel in one call like ordinary jobs.
    EXPECT_EQ(session->call_list(), (std::vector<std::vector<int>>{{1, 2}}));
    EXPECT_FALSE(loop->process(kerrow::timedelta::zero())) << "jobs without nodes post nothing";
}

TEST_P(fetcher, the_push_pull_needs_enable_push_yes_and_a_procedure) {
    edb.element(1, "<el>one</el>", "sport");
    // The first case shows that "Yes" is not "yes"; the second has push on but an empty procedure.
    for (auto const& more : {plugin::settings_map{{"enable_push", "Yes"}, {"push_filter", "sport"}},
                             plugin::settings_map{{"enable_push", "yes"}, {"push_stored_procedure", ""}}}) {
        // The thread of the round before has to be joined before make() replaces the fetcher and
        // the session it works with.
        runner.reset();
        make(more);
        start();
        runner.reset(); // begin (and with it the pull) ran before start returned
        EXPECT_EQ(xml("ns/1"), "");
    }
    EXPECT_FALSE(log.contains("Start async pull"));
}

TEST_P(fetcher, without_a_session_every_job_fails_and_the_pull_is_skipped) {
    // Push is on and the default push procedure is set, so the absent session is the only reason
    // for the pull to be skipped.
    auto& f = make({{"enable_push", "yes"}}, false);
    trevo::node n = asker("n");
    f.enqueue(job("ns/1", n));
    start();
    ASSERT_TRUE(pump_until([&] { return settled(n); }));
    EXPECT_EQ(status(n), "error: Failed to load from db.");
    EXPECT_TRUE(log.contains("Error: db_handler failed during async fetch. Database session not established.\n"));
    EXPECT_TRUE(log.contains("Error: db_handler failed to pull elements. No session.\n"));
}

TEST_P(fetcher, a_wake_during_the_wait_ends_the_pass_without_a_status) {
    make();
    start();
    // No job has been queued, so the wake finds nothing to fetch and only has to let the thread
    // end.
    made->wake();
    runner.reset(); // joins: the pass ended
    EXPECT_FALSE(loop->process(kerrow::timedelta::zero()));
    EXPECT_TRUE(session->call_list().empty());
}

// A wake (the handler going) while the pass has its elements on the loop
// ends the pass's wait for them even with the loop never run: the thread
// joins. The placements queued are still made when the loop runs; the
// pass answers nothing more.
TEST_P(fetcher, a_wake_ends_the_wait_for_the_loop_and_the_queued_placements_are_still_made) {
    edb.element(5, "<el>five</el>");
    auto& f = make();
    session->held = true;
    trevo::node n = asker("n");
    f.enqueue(job("ns/5", n));
    start();
    ASSERT_TRUE(session->wait_for_calls(1));
    // The wake comes while the call is held, so the fetcher has it before the row arrives and the
    // element goes to the loop.
    f.wake();
    // Needed before the join, since the wake does not open the gate and the thread would stay in
    // the held call.
    session->release();
    runner.reset(); // joins: the pass is over, the loop not run once
    EXPECT_EQ(xml("ns/5"), "") << "nothing placed off the loop";
    // Now the loop runs for the first time and makes the placement that the ended pass had left
    // with it.
    while (loop->process(kerrow::timedelta::zero())) {
    }
    EXPECT_EQ(xml("ns/5"), "<el name=\"5\">five</el>");
    // The element is there, but the node that asked never gets an answer, because the pass stopped
    // waiting before it could post one.
    EXPECT_EQ(status(n), "loading");
    EXPECT_FALSE(log.contains("Finished async fetch")) << log.text();
}

// Runs each fetcher test on both databases, with the backend's name in the name of the test.
INSTANTIATE_TEST_SUITE_P(db, fetcher, testing::Values(backend::sqlite, backend::postgresql), dbtest::backend_names());

TEST(fetch_helpers, element_ids_and_id_lists) {
    // Only the step right after the name space counts, so "ns/42/title" gives 42 too. 0 is a valid
    // id and -1 stands for none. "nsx/1" shows that the name space has to end at a slash, and "4x"
    // and " 4" that the step must consist of digits alone.
    EXPECT_EQ(plugin::element_id_of_path("ns", "ns/42"), 42);
    EXPECT_EQ(plugin::element_id_of_path("ns", "ns/42/title"), 42);
    EXPECT_EQ(plugin::element_id_of_path("/a/b", "/a/b/0"), 0);
    EXPECT_EQ(plugin::element_id_of_path("ns", "ns"), -1);
    EXPECT_EQ(plugin::element_id_of_path("ns", "nsx/1"), -1);
    EXPECT_EQ(plugin::element_id_of_path("ns", "ns/4x"), -1);
    EXPECT_EQ(plugin::element_id_of_path("ns", "ns/ 4"), -1);
    EXPECT_EQ(plugin::format_id_list({}), "[]");
    EXPECT_EQ(plugin::format_id_list({3}), "[3]");
    EXPECT_EQ(plugin::format_id_list({3, 7, 11}), "[3, 7, 11]");
}

} // namespace
