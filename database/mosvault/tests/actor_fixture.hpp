#pragma once

// The gateway's test services (engine, registry, message factory,
// dispatcher with a recording connector "TARGET", configuration and
// connection managers) with the newsroom-system manager over the
// configuration below, a fresh database, and the database libraries from
// bin/.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "dbapi/loaders.hpp"
#include "dbtest/test_database.hpp"
#include "gateway_net_fixture.hpp"
#include "kerrow/os/dynamic_library.hpp"
#include "kerrow/testing/captured_stream.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "plexogateway/actor.hpp"
#include "trevo/treeutil/text.hpp"

namespace mosvault_test {

namespace trevo = tollary::trevo;
using dbtest::backend;

inline char const* const ncs_config =
    R"(<entry name="mosconfig"><entry name="client_log_level" value="verbose"/></entry>)"
    R"(<entry name="custom"><entry name="mosbureau"><entry name="ncs_entries">)"
    R"(<entry name="NCS1" active="yes"><mosid>tollary.mos</mosid><remote_ip>127.0.0.1</remote_ip>)"
    R"(<send_mosobj_updates>yes</send_mosobj_updates><mos_protocol_version>2.8.3</mos_protocol_version>)"
    R"(<moslist_days_count>5</moslist_days_count></entry>)"
    R"(<entry name="QUIET" active="yes"><mosid>quiet.mos</mosid><remote_ip>127.0.0.9</remote_ip></entry>)"
    R"(<entry name="OBJ" active="yes"><mosid>obj.mos</mosid><send_mosobj_updates>yes</send_mosobj_updates>)"
    R"(<always_use_mosobj>yes</always_use_mosobj><moslist_days_count>10</moslist_days_count>)"
    R"(<mos_protocol_version>2.8.0</mos_protocol_version></entry>)"
    R"(<entry name="DATA" active="yes"><mosid>data.mos</mosid><send_mosobj_updates>yes</send_mosobj_updates>)"
    R"(<mosobj_include_data>yes</mosobj_include_data><mosobj_include_media>yes</mosobj_include_media>)"
    R"(<mosobj_include_continue>yes</mosobj_include_continue><moslist_days_count>10</moslist_days_count>)"
    R"(<mos_protocol_version>2.8.0</mos_protocol_version></entry>)"
    R"(</entry></entry></entry>)";

using create_mosdb_function = plexogateway::actor* (*)(std::string, std::shared_ptr<plexogateway::properties_interface>,
                                                       plexogateway::services*);
using create_mosnotifier_function = plexogateway::actor* (*)(std::string,
                                                             std::shared_ptr<plexogateway::properties_interface>,
                                                             plexogateway::services*,
                                                             std::weak_ptr<kerrow::task_serializer>);

class actor_fixture : public gateway_test::gateway_net_fixture, public testing::WithParamInterface<backend> {
protected:
    void SetUp() override {
        tollary::plugin::zarn_oci::set_library_folder(TOLLARY_BIN_DIR);
        start(false, ncs_config);
        host->with_document([&](trevo::node) {
            plexogateway::services::add(plexogateway::plugin::mosbureau::ncsmgr::service_name,
                                        std::make_shared<plexogateway::plugin::mosbureau::ncsmgr_impl>());
            return 0;
        });
        recorder->forward = [this](plexogateway::message_ptr m) {
            {
                std::lock_guard lock(mutex_);
                sent_.push_back(m);
            }
            cv_.notify_all();
        };
    }
    void TearDown() override {
        actors.clear();
        plexogateway::services::remove(plexogateway::plugin::mosbureau::ncsmgr::service_name);
        gateway_net_fixture::TearDown();
        tollary::plugin::zarn_oci::set_library_folder({});
    }
    bool pg() const { return GetParam() == backend::postgresql; }

    // Routes the messages of the actor type to the recording connector.
    void route(std::string const& from, std::vector<std::string> const& keys) {
        auto d = plexogateway::dispatcher::get();
        for (auto const& k : keys) d->add_routing_entry(from, k, "TARGET");
    }
    plexogateway::actor& load_mosdb(std::shared_ptr<plexogateway::properties_interface> props) {
        auto create = reinterpret_cast<create_mosdb_function>(module().symbol("create_mosdb_actor"));
        EXPECT_NE(create, nullptr);
        actors.emplace_back(create("MOS-DB", std::move(props), plexogateway::services::handle()));
        return *actors.back();
    }
    plexogateway::actor& load_mosnotifier(std::shared_ptr<plexogateway::properties_interface> props) {
        auto create = reinterpret_cast<create_mosnotifier_function>(module().symbol("create_mosnotifier_actor"));
        EXPECT_NE(create, nullptr);
        actors.emplace_back(create("MOS-NOTIFIER", std::move(props), plexogateway::services::handle(), {}));
        return *actors.back();
    }
    kerrow::osutil::dynamic_library& module() {
        if (!module_) module_.emplace(std::string(TOLLARY_BIN_DIR) + "/libmosvault.so");
        return *module_;
    }

    // The messages sent so far, once there are at least n (or the time ran out).
    std::vector<plexogateway::message_ptr> sent(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return sent_.size() >= n; });
        return sent_;
    }
    std::size_t sent_count() {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }
    plexogateway::message_ptr request(std::string const& type, std::string const& ncsid, std::string const& id = "7") {
        auto m = plexogateway::messagefactory::get()->create_message("NCS-MOS-server", "", "<mos/>", ncsid, "m.id", "",
                                                                     "", "127.0.0.1", type);
        m->add_extract("messageid", id);
        return m;
    }
    // How many events of the list have the description.
    int events(std::string const& list, std::string const& desc) {
        pump();
        return host->with_document([&](trevo::node root) {
            int n = 0;
            trevo::node l = trevo::treeutil::get_entry(root, "gw/config/custom/mosbureau/" + list);
            if (l)
                for (trevo::node_impl* e : l->children())
                    if (trevo::treeutil::simple_flatten(trevo::node(e->first_child())) == desc) ++n;
            return n;
        });
    }
    // The msg of the newest event with the description.
    std::string event_msg(std::string const& list, std::string const& desc) {
        pump();
        return host->with_document([&](trevo::node root) {
            trevo::node l = trevo::treeutil::get_entry(root, "gw/config/custom/mosbureau/" + list);
            if (l)
                for (trevo::node_impl* e : l->children())
                    if (trevo::treeutil::simple_flatten(trevo::node(e->first_child())) == desc)
                        return trevo::treeutil::simple_flatten(trevo::node(e->first_child()->next_sibling()));
            return std::string();
        });
    }

    // The test host keeps the standard error and log streams itself.
    std::string err_text() const { return host->std_err(); }

    kerrow::testing::scoped_capture out{std::cout};
    dbtest::test_database db{GetParam()};
    std::vector<std::unique_ptr<plexogateway::actor>> actors;

private:
    std::optional<kerrow::osutil::dynamic_library> module_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<plexogateway::message_ptr> sent_;
};

inline bool has(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

} // namespace mosvault_test
