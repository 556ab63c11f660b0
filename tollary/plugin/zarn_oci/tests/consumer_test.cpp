// The queue message consumer behind a real database handler: rows that
// sqlite3 or psql put in the queue reach the tree through the queue client.

#include <gtest/gtest.h>

#include "handler_fixture.hpp"
#include "trevo/element_changed_multicaster.hpp"

namespace {

using namespace zarn_test;

// Element paths announced as modified.
class modified_paths : public trevo::element_listener {
public:
    void element_created(std::string const&) override {}
    void element_modified(std::string const& path) override {
        // Announcements may come from another thread while a test calls list(), so both take the
        // mutex, and list() returns a copy made under it.
        std::lock_guard lock(mutex);
        paths.push_back(path);
    }
    void element_deleted(std::string const&) override {}
    std::vector<std::string> list() {
        std::lock_guard lock(mutex);
        return paths;
    }
    std::mutex mutex;
    std::vector<std::string> paths;
};

// Each test runs once per backend. The order is run() with the settings, rows through edb.queue(),
// then drain() before looking at the tree: the queue is handled in the background, and an early
// check for an absent element would pass without proving anything.
class consumer_test : public handler_fixture {
protected:
    // A handler with the settings, ready, with a listener at /ns/999 so
    // that the marker message is always added.
    void run(std::string const& settings) {
        start(settings);
        host->insert("/watch", "<ref>/ns/999</ref>");
        host->with_document([&](trevo::node) {
            listening = trevo::add_element_listener(host->document(), modified);
            return 0;
        });
        // The listener is in place before the handler is made, so none of the handler's
        // announcements can come before it.
        make();
        // A fatal assertion ends run() alone, not the test that called it.
        ASSERT_TRUE(ready()) << host->log();
    }
    // Queues the marker (its type must pass the filter) and waits until it
    // is in the tree: every message before it has been handled.
    void drain(int marker_type) {
        // The number grows with each call, so a second drain() in one test waits for "marker2" and
        // cannot be satisfied by the "marker1" that is still in the tree.
        edb.queue(999, marker_type, "INSERT", "<el>marker" + std::to_string(++markers) + "</el>");
        std::string const text = "marker" + std::to_string(markers);
        ASSERT_TRUE(settle_until(*host, [&] { return host->text("/ns/999") == text; })) << host->log();
    }
    void TearDown() override {
        // This is null when a test ended before the listener was added. The disposal needs the
        // host and its document, so it comes before the base class's TearDown().
        if (listening)
            host->with_document([&](trevo::node) {
                listening->dispose();
                return 0;
            });
        handler_fixture::TearDown();
    }

    std::shared_ptr<modified_paths> modified = std::make_shared<modified_paths>();
    std::shared_ptr<kerrow::disposable_interface> listening;
    int markers = 0;
};

TEST_P(consumer_test, without_a_rule_the_identifier_picks_the_types) {
    struct row {
        char const* identifier;
        int marker;
        std::vector<int> added; // of the types 0, 100, 200, 400, 500 (ids equal to the types, 1000 for 0)
        bool image;             // 101 (or 201 for "template"... never) sets the image of element 100 or 200
    } const rows[] = {
        {"element", 100, {100}, true},
        {"template", 200, {200}, true},
        {"extid", 400, {400}, false},
        {"master_template", 500, {500}, false},
        {"anything", -1, {}, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.identifier);
        // One fixture serves all five rows, so the handler of the row before has to go before the
        // next settings are used.
        destroy();
        run(std::string("<mq_identifier>") + r.identifier + "</mq_identifier><enable_push>yes</enable_push>");
        // Push is on, so the rows need no listener at their paths to be added. Type 0 goes to id
        // 1000, which is in none of the `added` lists: without a rule it has to be dropped for
        // each identifier.
        for (int type : {0, 100, 200, 400, 500}) edb.queue(type ? type : 1000, type, "INSERT", "<el>t</el>");
        // The image: 101 goes to the element of 100 and of 200; 201 would too.
        edb.queue(100, 101, "UPDATE", "img101");
        edb.queue(200, 101, "UPDATE", "img101");
        // The 201 rows come after the 101 rows on purpose: were they taken, the image would read
        // "img201" at the check below.
        edb.queue(100, 201, "UPDATE", "img201");
        edb.queue(200, 201, "UPDATE", "img201");
        if (r.marker < 0) {
            // Nothing passes: wait for the queue client to have read all.
            ASSERT_TRUE(settle_until(*host, [&] {
                // SQLite prints a true comparison as 1 and psql prints it as t; either character
                // ends the wait.
                return edb.q("SELECT last_msgid >= (SELECT max(msgid) FROM zarn_message_queue) FROM dbdrv_subscribers;")
                           .find_first_of("1t") != std::string::npos;
            }));
            // The subscriber's position tells what has been read, not what has been done with it,
            // so the host settles before the checks for absent elements.
            host->settle();
        } else {
            drain(r.marker);
        }
        for (int type : {1000, 100, 200, 400, 500}) {
            bool const wanted = std::find(r.added.begin(), r.added.end(), type) != r.added.end();
            EXPECT_EQ(host->exists("/ns/" + std::to_string(type)), wanted) << type;
        }
        if (r.image) {
            // Only one of the two elements exists in a round. With "element" that is 100, and the
            // image rows for 200 find nothing to go into.
            std::string const id = std::string(r.identifier) == "element" ? "100" : "200";
            EXPECT_EQ(host->text("/ns/" + id + "/image"), "img101") << "201 is not taken";
        }
    }
}

TEST_P(consumer_test, with_a_rule_every_message_passes_the_consumer) {
    // Without the rule, "element" would let only type 100 and its image type 101 through. With it,
    // 0, 200, 400 and 500 are stored as well.
    run("<mq_identifier>element</mq_identifier><enable_push>yes</enable_push>"
        "<mq_rule>tab.user_data.msg_type_id &gt;= 0</mq_rule>");
    EXPECT_TRUE(host->log_contains("Using mq rule: 'tab.user_data.msg_type_id >= 0' for filtering of AQ messages.\n"));
    for (int type : {0, 200, 400, 500}) edb.queue(type ? type : 1000, type, "INSERT", "<el>t</el>");
    // A type nobody knows changes nothing, unless it is a delete.
    edb.queue(777, 777, "INSERT", "<el>unknown</el>");
    drain(100);
    for (int id : {1000, 200, 400, 500}) EXPECT_TRUE(host->exists("/ns/" + std::to_string(id))) << id;
    // 777 satisfies the rule (777 >= 0), so the consumer itself has to ignore the unknown type.
    EXPECT_FALSE(host->exists("/ns/777"));
}

TEST_P(consumer_test, inserts_updates_images_and_deletes_change_the_tree) {
    run("<mq_identifier>element</mq_identifier><enable_delete>yes</enable_delete><verbose>yes</verbose>");
    EXPECT_TRUE(host->log_contains("Using local filtering of AQ messages.\n"));
    // Nobody listens at /ns/1 and push is off: nothing added, nothing announced.
    edb.queue(1, 100, "INSERT", "<el>one</el>");
    // The reference makes /ns/2 wanted, which is why its insert is stored with push off while the
    // one for /ns/1 is not.
    host->insert("/watch", "<ref>/ns/2</ref>");
    edb.queue(2, 100, "INSERT", "<el><t>two</t></el>");
    edb.queue(2, 101, "INSERT", "first image");
    edb.queue(2, 101, "UPDATE", "second image");
    edb.queue(2, 100, "UPDATE", "<el a=\"b\"><t>again</t></el>");
    edb.queue(3, 101, "INSERT", "an image never makes its element");
    edb.queue(2, 100, "insert", "<el>lower case is no operation</el>");
    edb.queue(2, 100, "UPSERT", "<el>nor this</el>");
    drain(100);
    EXPECT_FALSE(host->exists("/ns/1"));
    EXPECT_FALSE(host->exists("/ns/3"));
    // The update replaced <t> and added the attribute, but the image set by the earlier 101 rows
    // survived it, in front of the other content.
    EXPECT_EQ(xml("/ns/2"), "<el a=\"b\" name=\"2\"><entry name=\"image\">second image</entry><t>again</t></el>");
    auto const paths = modified->list();
    // Six rows name id 2. The two image rows are not announced and the two with unknown operations
    // are ignored, which leaves two.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/ns/2"), 2) << "the insert and the update of 2";
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/ns/1"), 0);
    EXPECT_TRUE(host->log_contains("Message received: db_handler: AQ Client received message: [type: '101', id: '2', "
                                   "msg: 'test', operation: 'UPDATE', data: 'second image'].\n\n"));
    // A delete of any type removes the whole element.
    edb.queue(2, 101, "DELETE", "");
    drain(100);
    EXPECT_FALSE(host->exists("/ns/2"));
}

TEST_P(consumer_test, deletes_need_enable_delete_and_templates_are_merged_unannounced) {
    run("<mq_identifier>template</mq_identifier><enable_push>yes</enable_push>");
    edb.queue(5, 200, "INSERT", "<el><entry name=\"image\">kept?</entry><t>first</t></el>");
    edb.queue(5, 101, "INSERT", "picture");
    edb.queue(5, 200, "INSERT", "<el><t>second</t></el>");
    edb.queue(5, 200, "DELETE", "");
    drain(200);
    // The first insert brings the image "kept?", the 101 row turns it into "picture", and the
    // second insert replaces <t> but leaves the image. The DELETE changes nothing, as
    // enable_delete is not set.
    EXPECT_EQ(xml("/ns/5"), "<el name=\"5\"><entry name=\"image\">picture</entry><t>second</t></el>");
    EXPECT_TRUE(modified->list().empty()) << "only type 100 is announced";
}

TEST_P(consumer_test, push_adds_what_matches_the_filter_exactly) {
    run("<mq_identifier>element</mq_identifier><enable_push>yes</enable_push><push_filter>Sport</push_filter>");
    edb.queue(1, 100, "INSERT", "<el subcategory=\"Sport\">a</el>");
    edb.queue(2, 100, "INSERT", "<el subcategory=\"sport\">b</el>");
    edb.queue(3, 100, "INSERT", "<el>c</el>");
    // The marker has no subcategory and would fail the filter; the reference under /watch is what
    // gets it added.
    drain(100);
    EXPECT_TRUE(host->exists("/ns/1"));
    EXPECT_FALSE(host->exists("/ns/2")) << "the filter is compared exactly";
    EXPECT_FALSE(host->exists("/ns/3"));
}

TEST_P(consumer_test, empty_and_malformed_data_leave_the_tree_as_it_is) {
    run("<mq_identifier>element</mq_identifier><enable_push>yes</enable_push>");
    edb.queue(7, 100, "INSERT", "<el>seven</el>");
    edb.queue(7, 100, "UPDATE", "");
    edb.queue(7, 100, "UPDATE", "<el><broken></el>");
    edb.queue(7, 101, "INSERT", "");
    drain(100);
    EXPECT_EQ(xml("/ns/7"), "<el name=\"7\">seven</el>");
    // The runs of blanks belong to the logged text and have to match exactly.
    EXPECT_TRUE(host->log_contains("message_consumer: error : failed during message queue                   client "
                                   "based update. Received empty xml content in                    message from "
                                   "message queue\n."));
    EXPECT_TRUE(host->log_contains("message_consumer: error : failed during message queue client based update. "
                                   "Received invalid xml content from message from message queue. Element with path: "
                                   "'/ns/7' does probably contain invalid xml in the database\n."));
    EXPECT_TRUE(host->log_contains("message_consumer: error : failed during message queue client based update. "
                                   "Received empty image content in message from message queue\n."));
}

TEST_P(consumer_test, a_ten_megabyte_element_is_placed_whole) {
    run("<mq_identifier>element</mq_identifier><enable_push>yes</enable_push>");
    std::string const big(10 * 1024 * 1024, 'b');
    edb.queue(8, 100, "INSERT", "<el><big>" + big + "</big></el>");
    drain(100);
    // Comparing sizes keeps a failure from printing ten megabytes.
    EXPECT_EQ(host->text("/ns/8/big").size(), big.size());
}

TEST_P(consumer_test, a_burst_of_messages_arrives_in_order) {
    run("<mq_identifier>element</mq_identifier><enable_push>yes</enable_push>");
    std::string script = "BEGIN;\n";
    for (int i = 0; i < 300; ++i)
        script += "INSERT INTO zarn_message_queue (id, msg_type_id, msg, operation, data) VALUES (" +
                  std::to_string(i % 10) + ", 100, 'm', 'UPDATE', '<el>" + std::to_string(i) + "</el>');\n";
    // These rows do not go through edb.queue(), so on PostgreSQL the script sends the notification
    // itself, after the commit has made the rows visible.
    edb.q(script + "COMMIT;" + (pg() ? "\nNOTIFY zarn_message_queue;" : ""));
    drain(100);
    // Id 0 is written by i = 0, 10, ... 290 and id 9 by 9, 19, ... 299, so the last text of each
    // is 290 + id. A message handled out of order would leave a smaller number.
    for (int id = 0; id < 10; ++id) EXPECT_EQ(host->text("/ns/" + std::to_string(id)), std::to_string(290 + id)) << id;
}

TEST_P(consumer_test, the_queue_connection_shows_in_the_entry_status) {
    run("<mq_identifier>element</mq_identifier>");
    EXPECT_TRUE(host->log_contains("message_consumer connected to database.\n"));
    EXPECT_EQ(status(), "good");
    edb.db.stop();
    ASSERT_TRUE(settle_until(*host, [&] { return status() != "good"; })) << host->log();
    // Either the plain disconnect line or a text that starts with "error: " will do; rfind from
    // position 0 tests the prefix only.
    EXPECT_TRUE(status() == "message_consumer disconnected from database.\n" || status().rfind("error: ", 0) == 0)
        << status();
    edb.db.start();
    ASSERT_TRUE(settle_until(*host, [&] { return status() == "good"; }, std::chrono::seconds(120))) << host->log();
}

INSTANTIATE_TEST_SUITE_P(db, consumer_test, testing::Values(backend::sqlite, backend::postgresql),
                         dbtest::backend_names());

} // namespace
