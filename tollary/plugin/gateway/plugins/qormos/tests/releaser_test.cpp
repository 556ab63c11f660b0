// Removed playlists let go on the releaser's thread: freed there, in the
// order given, when the handle given was the last; one still held
// elsewhere is freed by its last holder.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kerrow/core/body.hpp"
#include "qormos/releaser.hpp"
#include "qormos_fixture.hpp"
#include "trevo/document_lock.hpp"

namespace {

using namespace qormos_test;

// Which element was freed on which thread, in order.
struct freed_log {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> entries;
};

// A component that writes its element's name to the log when it goes with
// the element.
class witness : public kerrow::body {
public:
    witness(std::string name, freed_log& log) : name_(std::move(name)), log_(log) {}
    ~witness() override {
        std::lock_guard guard(log_.mutex);
        log_.entries.emplace_back(name_, std::this_thread::get_id());
    }

private:
    std::string name_;
    freed_log& log_;
};

TEST_F(qormos_fixture, removed_playlists_are_freed_on_the_releasers_thread_in_order) {
    freed_log log;
    trevo::node kept;
    {
        q::releaser r;
        for (std::string const name : {"a", "b", "kept"}) {
            trevo::node n;
            {
                trevo::document_lock lock(doc.doc());
                n = doc.doc()->create_element("playlist");
                n->insert_before(doc.doc()->create_element("elements"), trevo::node());
                n->set_component("witness", std::make_shared<witness>(name, log));
            }
            if (name == std::string("kept")) kept = n;
            r.let_go(std::move(n));
        }
        r.let_go(trevo::node()); // nothing to let go
    }
    // The releaser's end waited for what it had.
    std::thread::id const here = std::this_thread::get_id();
    {
        std::lock_guard guard(log.mutex);
        ASSERT_EQ(log.entries.size(), 2u);
        EXPECT_EQ(log.entries[0].first, "a");
        EXPECT_EQ(log.entries[1].first, "b");
        EXPECT_NE(log.entries[0].second, here);
        EXPECT_EQ(log.entries[1].second, log.entries[0].second);
    }
    {
        trevo::document_lock lock(doc.doc());
        kept.reset();
    }
    std::lock_guard guard(log.mutex);
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[2], std::make_pair(std::string("kept"), here));
}

} // namespace
