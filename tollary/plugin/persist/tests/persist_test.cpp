// The persist handler: what it hands to the engine's persister.
//
// The persister here keeps the engine's contract: a snapshot is taken when
// the request comes; batched requests wait keyed by file (a later one for
// the same file replaces a waiting one), immediate ones in order; a flush
// writes the immediate ones, then the batch, each as one XML file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/persister.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/persist.hpp"
#include "trevo/xml/persist_ostream.hpp"

namespace tollary::schedule::testing {
namespace {

// Runs the persist handler in a plug-in host and checks which path, file and queue reach the
// persister, or which message goes to stderr. The fixture starts the engine, a test may install a
// persister with use(), and schedule() places elements that run once the host's clock reaches
// their time. One persister double only records requests, which shows what the handler asks for.
// The other takes snapshots and writes real files, but only when a test calls flush(), so changes
// made between a request and its write can be told apart.
class batching_persister : public persister {
public:
    explicit batching_persister(trevo::document doc) : doc_(std::move(doc)) {}

    void persist(std::string const& path, std::string const& file) override {
        // Assignment, not emplace: emplace would keep the older snapshot for a file that already
        // waits. A path that is not found leaves the waiting entry as it was.
        if (auto location = take(path)) batch_[file] = *location;
    }
    void persist_now(std::string const& path, std::string const& file) override {
        // Requests for the same file are all kept here, so a flush writes that file once for each
        // of them.
        if (auto location = take(path)) immediate_.emplace_back(file, *location);
    }

    // Writes what waits; the files written, in order.
    std::vector<std::string> flush() {
        std::vector<std::string> written;
        auto write = [&](std::string const& file, trevo::subtree_location const& location) {
            trevo::persist_ostream out(file, nullptr);
            trevo::persist_to_xml(location, out);
            written.push_back(file);
        };
        for (auto const& [file, location] : immediate_) write(file, location);
        // The map gives the batch in order of file name, not in order of request.
        for (auto const& [file, location] : batch_) write(file, location);
        immediate_.clear();
        batch_.clear();
        return written;
    }

private:
    // Looks the path up from the root element, and gives nullopt when no node is there, so that
    // request is dropped without a word.
    std::optional<trevo::subtree_location> take(std::string const& path) {
        trevo::node n = trevo::treeutil::get_entry(doc_.as_node()->first_child(), path);
        if (!n) return std::nullopt;
        // The snapshot, not the live node, is stored: later edits of the document must not show up
        // in the file.
        return trevo::subtree_location{path, n->create_snapshot()};
    }

    trevo::document doc_;
    std::map<std::string, trevo::subtree_location> batch_;
    std::vector<std::pair<std::string, trevo::subtree_location>> immediate_;
};

// Records the requests of the handler, nothing else.
class recording_persister : public persister {
public:
    // The path is not looked up and no file is written, so bare names such as show.xml leave
    // nothing on disk.
    void persist(std::string const& path, std::string const& file) override { batched.emplace_back(path, file); }
    void persist_now(std::string const& path, std::string const& file) override { immediate.emplace_back(path, file); }
    std::vector<std::pair<std::string, std::string>> batched, immediate;
};

std::string const persist_document = R"(<entry>
    <data><entry name="show" version="1"><item>first</item></entry></data>
    <ops/>
  </entry>)";

struct persist_handler : ::testing::Test {
    plugin_test_host host{persist_document, {"persist"}};
    void SetUp() override {
        host.start();
        // Start-up runs to its end before the streams are cleared, so that tests can compare
        // stderr as a whole.
        host.run_until_idle();
        host.clear_std_streams();
    }
    void use(std::shared_ptr<persister> p) {
        host.with_document([&](trevo::node) { host.engine().set_persister(std::move(p)); });
    }
    // Schedules one persist element `seconds` ahead.
    void schedule(std::string const& element_xml, double seconds = 10) {
        // The element goes below /ops, which fixes what a relative `entry` means: ../../data/show
        // climbs from persist to ops, then to the root element, and goes down to /data/show.
        trevo::node element = host.insert("/ops", element_xml);
        host.with_document(
            [&](trevo::node) { item(host.engine(), element, host.at(host.now() + seconds)).schedule(); });
    }
    std::string read(std::filesystem::path const& file) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(persist_handler, hands_the_subtree_path_and_file_to_the_chosen_queue) {
    auto p = std::make_shared<recording_persister>();
    use(p);
    schedule(R"(<persist entry="/data/show">show.xml</persist>)");
    schedule(R"(<persist entry="../../data/show" immediate="yes">now.xml</persist>)");
    schedule("<persist>all.xml</persist>");
    // Only the exact text "yes" picks the immediate queue; another case, another word or a
    // trailing space falls back to the batch.
    for (char const* word : {"Yes", "true", "yes "})
        schedule(std::string(R"(<persist entry="/data" immediate=")") + word + R"(">data.xml</persist>)");
    EXPECT_TRUE(host.run_until_idle());
    using request = std::pair<std::string, std::string>;
    EXPECT_EQ(p->immediate, (std::vector<request>{{"/data/show", "now.xml"}}));
    // Without `entry` the handler takes the root element, whose path is "/". The three data.xml
    // requests stay separate because this persister merges nothing.
    EXPECT_EQ(p->batched, (std::vector<request>{{"/data/show", "show.xml"},
                                                {"/", "all.xml"},
                                                {"/data", "data.xml"},
                                                {"/data", "data.xml"},
                                                {"/data", "data.xml"}}));
    EXPECT_EQ(host.std_err(), "");
    // Set by the handler's constructor on its own settings element, not by a request.
    EXPECT_EQ(host.attribute("/scheduler/persist", "config"), "dynamic");
}

TEST_F(persist_handler, refuses_without_a_file_or_with_a_missing_entry) {
    auto p = std::make_shared<recording_persister>();
    use(p);
    // Both file and entry are wrong here; the file is checked first, so only its message appears.
    schedule(R"(<persist entry="/nowhere"/>)");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.std_err(), "Cannot persist. No file name provided.\n");
    host.clear_std_streams();
    schedule(R"(<persist entry="/nowhere">x.xml</persist>)");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.std_err(), "Cannot persist. Path /nowhere not found.\n");
    EXPECT_TRUE(p->batched.empty());
    EXPECT_TRUE(p->immediate.empty());
}

TEST_F(persist_handler, two_batched_requests_for_one_file_give_one_write_of_the_later_subtree) {
    auto p = std::make_shared<batching_persister>(host.document());
    use(p);
    std::filesystem::create_directories(host.data_directory());
    std::filesystem::path const file = host.data_directory() / "show.xml";
    schedule(R"(<persist entry="/data/show">)" + file.string() + "</persist>", 10);
    schedule(R"(<persist entry="/data/show">)" + file.string() + "</persist>", 20);
    // Stops between the two requests: the one at 10 has taken version 1, the one at 20 has yet to
    // run.
    host.run_until(15);
    // Between the two requests the subtree changes; the snapshot of the
    // first is taken already.
    host.with_document(
        [&](trevo::node root) { trevo::treeutil::get_entry(root, "/data/show")->set_attribute("version", "2"); });
    // The second request now replaces the waiting snapshot with version 2. Version 3 is set after
    // it but before the flush, so finding 2 in the file rules out both the first snapshot and a
    // read at write time.
    EXPECT_TRUE(host.run_until_idle());
    host.with_document(
        [&](trevo::node root) { trevo::treeutil::get_entry(root, "/data/show")->set_attribute("version", "3"); });

    std::vector<std::string> const written = host.with_document([&](trevo::node) { return p->flush(); });
    EXPECT_EQ(written, std::vector<std::string>{file.string()});
    std::string const text = read(file);
    EXPECT_NE(text.find(R"(version="2")"), std::string::npos) << text;
    EXPECT_NE(text.find("<item>first</item>"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".1"));
}

TEST_F(persist_handler, without_a_persister_nothing_happens) {
    // use() is not called, so a request that passes both checks of the handler meets an engine
    // that was given no persister.
    schedule(R"(<persist entry="/data/show">show.xml</persist>)");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing
