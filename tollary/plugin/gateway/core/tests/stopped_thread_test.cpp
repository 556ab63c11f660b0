// What a gateway thread lets go of at its stop, its waits for the document
// lock given up while another thread holds the lock: nothing throws out of
// a destructor (which ended the process); what needs the lock is freed by
// the next thread that takes it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "gateway_test_support.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/dispatcher.hpp"
#include "sequencer/item.hpp"
#include "stopped_thread.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace plexogateway;
namespace trevo = tollary::trevo;

using trevo_test::on_a_stopped_thread;

char const* const config_xml = R"(<entry name="root">
  <entry name="mosconfig"><entry name="client_log_level" value="info"/></entry>
  <entry name="testinfo"><entry name="dispatcher"><entry name="counter"/></entry></entry>
</entry>)";

// Each row makes a service whose last share the stopped thread holds, and
// tells whether what it held of the tree is let go of.
TEST(stopped_gateway_thread, a_service_it_lets_go_of_last_is_freed_by_the_next_locker) {
    struct made {
        std::function<void()> drop;
        std::function<bool()> freed;
    };
    struct row {
        char const* what;
        std::function<made(gateway_test::xml_document const& doc)> make;
    } const rows[] = {
        {"the dispatcher and its counter",
         [](gateway_test::xml_document const& doc) {
             trevo::node const counter = doc.at("testinfo/dispatcher/counter");
             auto held = std::make_shared<std::shared_ptr<dispatcher>>();
             {
                 trevo::document_lock const lock(doc.doc());
                 *held = std::make_shared<dispatcher>(doc.doc(), false);
             }
             std::int32_t const before = counter->use_count();
             return made{[held] { held->reset(); }, [counter, before] { return counter->use_count() < before; }};
         }},
        {"the configuration manager and its synced maps",
         [](gateway_test::xml_document const& doc) {
             trevo::node const map = doc.at("mosconfig");
             auto held = std::make_shared<std::shared_ptr<configurationmgr>>();
             {
                 trevo::document_lock const lock(doc.doc());
                 *held = std::make_shared<configurationmgr>(
                     tollary::schedule::item(kerrow::weak_task_serializer(), doc.root()), doc.root(), trevo::node());
             }
             EXPECT_EQ(map->child_listeners().entry_count(), 1u);
             return made{[held] { held->reset(); }, [map] { return map->child_listeners().entry_count() == 0; }};
         }},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.what);
        gateway_test::registry_scope const scope;
        gateway_test::xml_document const doc{config_xml};
        made m = r.make(doc);
        {
            trevo::document_lock const held(doc.doc());
            on_a_stopped_thread(m.drop);
            m.drop = nullptr;
            EXPECT_FALSE(m.freed()) << "not on the stopped thread";
        }
        trevo::document_lock const next(doc.doc());
        EXPECT_TRUE(m.freed()) << "by the next locker";
    }
}

} // namespace
