// The plug-in zarn_oci in a real engine: the MOS actors' factories it
// offers the gateway's registry (against a stand-in libmosvault.so that
// records what it is handed) and the namespace handlers it installs.

#include <gtest/gtest.h>

#include "kerrow/os/dynamic_library.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "plexogateway/config_reference.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/plugin_registry.hpp"
#include "plexogateway/pluginmgr.hpp"
#include "plexogateway/services.hpp"
#include "test_mosvault_records.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/namespace_manager.hpp"
#include "trevo/treeutil/paths.hpp"
#include "zarn_fixture.hpp"

namespace {

using namespace zarn_test;
using properties = std::vector<std::pair<std::string, std::string>>;

// The gateway's service registry for the test, with its logger.
class gateway_services {
public:
    gateway_services() {
        logger_->set_log_target(target_);
        plexogateway::services::set_handle(&registry_);
        plexogateway::services::add(plexogateway::log::logger::service_name,
                                    std::make_shared<plexogateway::log::logger>(logger_));
    }
    ~gateway_services() { plexogateway::services::set_handle(nullptr); }
    void add_ncsmgr() {
        plexogateway::services::add(plexogateway::plugin::mosbureau::ncsmgr::service_name,
                                    std::make_shared<plexogateway::plugin::mosbureau::ncsmgr_impl>());
    }
    std::string log() const { return target_->text(); }
    void clear() { target_->clear(); }

private:
    std::shared_ptr<kerrow::memory_log_target> target_ = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger_ = std::make_shared<kerrow::line_logger>("", 100);
    plexogateway::services registry_;
};

// A handler registered by somebody else.
class other_handler : public trevo::namespace_handler {
public:
    void async_fetch(std::string const&, trevo::node) override {}
    void ref_removed(std::string const&, trevo::node) override {}
};

class zarn_oci_plugin : public testing::Test {
protected:
    void TearDown() override {
        if (host && manager_added)
            host->with_document([&](trevo::node root) {
                plexogateway::get_plugin_registry(trevo::treeutil::get_entry(root, "/scheduler/gateway"))
                    ->remove_plugin_manager(&manager);
                return 0;
            });
        manager.remove_all_plugins();
        host.reset();
    }
    void start(std::string const& zarn_entry, std::string const& mosconfig, std::string const& more_scheduler = "") {
        host.emplace("<entry><scheduler><log_level>95</log_level>" + zarn_entry +
                         "<handler type=\"gateway\" name=\"gateway\"><config_path>/gw/config</config_path></handler>" +
                         more_scheduler + "</scheduler><gw><entry name=\"config\"><entry name=\"mosconfig\">" +
                         mosconfig + "</entry></entry></gw></entry>",
                     std::vector<std::string>{"zarn_oci"});
        host->start();
    }
    // A gateway's plug-in manager meets the registry: the factories run.
    void gateway_starts() {
        host->with_document([&](trevo::node root) {
            plexogateway::get_plugin_registry(trevo::treeutil::get_entry(root, "/scheduler/gateway"))
                ->add_plugin_manager(&manager, plexogateway::services::handle());
            return 0;
        });
        manager_added = true;
    }
    std::vector<test_mosvault::call> calls() {
        kerrow::osutil::dynamic_library lib(libs->path() / "libmosvault.so");
        auto records = reinterpret_cast<test_mosvault::records* (*)()>(lib.symbol("test_mosvault_records"))();
        std::lock_guard lock(records->mutex);
        return records->calls;
    }
    void forget_calls() {
        kerrow::osutil::dynamic_library lib(libs->path() / "libmosvault.so");
        auto records = reinterpret_cast<test_mosvault::records* (*)()>(lib.symbol("test_mosvault_records"))();
        std::lock_guard lock(records->mutex);
        records->calls.clear();
    }
    static std::string value(test_mosvault::call const& c, std::string const& key) {
        for (auto const& [k, v] : c.properties)
            if (k == key) return v;
        return "?";
    }

    std::optional<library_folder> libs{std::in_place};
    gateway_services services;
    plexogateway::pluginmgr manager;
    bool manager_added = false;
    std::optional<plugin_test_host> host;
};

constexpr char const* explicit_entry = "<handler type=\"zarn_oci\" name=\"zarn_oci\"/>";

TEST_F(zarn_oci_plugin, the_factories_hand_the_mosconfig_keys_to_the_actors) {
    forget_calls();
    services.add_ncsmgr();
    start(explicit_entry,
          "<entry name=\"db_sid\" value=\"SID\"/><entry name=\"db_user\" value=\"U\"/>"
          "<entry name=\"db_pwd\" value=\"P\"/><entry name=\"db_schema_name\" value=\"S\"/>"
          "<entry name=\"log_db_messages\" value=\"yes\"/><entry name=\"object_time_base\" value=\"25\"/>"
          "<entry name=\"use_extended_aq\" value=\"true\"/><entry name=\"oracle_9i_compatible\" value=\"no\"/>"
          "<entry name=\"enable_db\" value=\"no\"/>");
    gateway_starts();
    auto const c = calls();
    ASSERT_EQ(c.size(), 2u) << services.log();
    EXPECT_EQ(c[0].type, "MOS-DB");
    for (auto const& [k, v] : properties{{"sid", "SID"},
                                         {"user", "U"},
                                         {"pwd", "P"},
                                         {"schema_name", "S"},
                                         {"verbose", "yes"},
                                         {"object_time_base", "25"},
                                         {"sql_mos_list_all_proc", "ZARN_CONTENT.GET_ALL_ELEMENTS"},
                                         {"tnsname", ""},
                                         {"mq_rule", ""}})
        EXPECT_EQ(value(c[0], k), v) << k;
    EXPECT_EQ(c[1].type, "MOS-NOTIFIER");
    for (auto const& [k, v] : properties{{"use_extend_aq", "true"},
                                         {"mq_verbose", "yes"},
                                         {"mq_schema_name", "S"},
                                         {"tnsname", "SID"},
                                         {"username", "U"},
                                         {"password", "P"},
                                         {"object_time_base", "25"},
                                         {"mq_message_type", "ZARNMESSAGE_TYP"},
                                         {"mq_queue_name", "ZARN_MESSAGE_QUEUE"},
                                         {"mq_identifier", "mosnotifier"},
                                         {"oracle_9i_compatible", "no"},
                                         {"mq_rule", "tab.user_data.msg_type_id BETWEEN 300 AND 399"},
                                         {"sid", ""}})
        EXPECT_EQ(value(c[1], k), v) << k;
    EXPECT_FALSE(has(services.log(), "failed to find value")) << "an explicit entry reads no enable_db";
    EXPECT_EQ(host->attribute("/scheduler/zarn_oci", "status"), "good");
}

TEST_F(zarn_oci_plugin, an_empty_mosconfig_warns_once_per_key_in_the_order_of_the_properties) {
    forget_calls();
    services.add_ncsmgr();
    start(explicit_entry, "");
    gateway_starts();
    ASSERT_EQ(calls().size(), 2u);
    std::string const log = services.log();
    std::size_t at = 0;
    for (char const* key : {"db_sid", "db_user", "db_pwd", "db_schema_name", "log_db_messages", "object_time_base",
                            "use_extended_aq", "log_db_messages", "db_schema_name", "db_sid", "db_user", "db_pwd",
                            "object_time_base", "oracle_9i_compatible"}) {
        std::string const warning =
            std::string("Warning: failed to find value for key: ") + key + " in config map: mosconfig.\n";
        auto const next = log.find(warning, at);
        ASSERT_NE(next, std::string::npos) << key << "\n" << log;
        at = next + warning.size();
    }
    EXPECT_EQ(count(log, "Warning: failed to find value"), 14u) << log;
    EXPECT_FALSE(has(log, "enable_db"));
}

TEST_F(zarn_oci_plugin, an_implicit_entry_needs_enable_db_true) {
    struct row {
        char const* mosconfig;
        std::size_t actors;
    } const rows[] = {
        {"<entry name=\"enable_db\" value=\"yes\"/>", 2},  {"<entry name=\"enable_db\" value=\"true\"/>", 2},
        {"<entry name=\"enable_db\" value=\"True\"/>", 2}, {"<entry name=\"enable_db\" value=\"TRUE\"/>", 0},
        {"<entry name=\"enable_db\" value=\"1\"/>", 0},    {"", 0},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.mosconfig);
        TearDown();
        forget_calls();
        services.clear();
        services.add_ncsmgr();
        start("", r.mosconfig); // the entry ensure_handler makes is implicit
        EXPECT_EQ(host->attribute("/scheduler/zarn_oci", "implicit"), "yes");
        gateway_starts();
        EXPECT_EQ(calls().size(), r.actors);
        if (!*r.mosconfig) {
            EXPECT_EQ(count(services.log(), "Warning: failed to find value for key: enable_db in config map: mosconfig."),
                      2u);
            EXPECT_EQ(count(services.log(), "Warning: failed to find value"), 2u) << "no other key is read";
        }
    }
}

TEST_F(zarn_oci_plugin, without_the_newsroom_manager_there_is_no_database_actor) {
    forget_calls();
    start(explicit_entry, "");
    gateway_starts();
    auto const c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].type, "MOS-NOTIFIER");
    EXPECT_TRUE(host->log_contains(
        "ncsmgr is not available. Gateway is configured as client. Not using zarn_oci plugin.\n"));
}

TEST_F(zarn_oci_plugin, a_library_with_one_export_gives_one_factory) {
    libs.reset();
    libs.emplace(std::vector<std::string>{}, "dbonly");
    forget_calls();
    services.add_ncsmgr();
    start(explicit_entry, "");
    gateway_starts();
    auto const c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].type, "MOS-DB");
}

TEST_F(zarn_oci_plugin, without_the_library_the_namespaces_are_still_installed) {
    libs.reset();
    libs.emplace(std::vector<std::string>{}, "");
    services.add_ncsmgr();
    start(explicit_entry, "",
          "<namespace name=\"n\"><name_space>/db</name_space><dll_name>db_handler.nsh</dll_name></namespace>");
    EXPECT_TRUE(host->log_contains("Failed to load library mosvault.dll: ")) << host->log();
    EXPECT_EQ(host->attribute("/scheduler/zarn_oci", "status"), "good");
    host->with_document([&](trevo::node) {
        EXPECT_THROW(host->document()->namespace_manager()->add_handler("/db", std::make_shared<other_handler>()),
                     trevo::namespace_already_exists);
        return 0;
    });
}

TEST_F(zarn_oci_plugin, a_custom_section_is_never_read) {
    start(explicit_entry, "");
    host->with_document([&](trevo::node root) {
        trevo::node const config = trevo::treeutil::get_entry(root, "/gw/config");
        for (char const* section : {"custom", "Custom", "CUSTOM"})
            EXPECT_EQ(plexogateway::get_from_config_map(section, "db_sid", config), "") << section;
        return 0;
    });
    EXPECT_EQ(count(services.log(), "ERROR: get_from_config_map tried to look up custom node.\n"), 3u);
}

TEST_F(zarn_oci_plugin, namespace_entries_become_handlers_and_go_with_the_actor) {
    start(explicit_entry, "",
          "<namespace name=\"a\"><name_space>/db</name_space><dll_name>db_handler.nsh</dll_name></namespace>"
          "<namespace name=\"b\"><name_space>/db</name_space><dll_name>db_handler.nsh</dll_name></namespace>"
          "<namespace name=\"c\"><name_space>/db2</name_space><dll_name>db_handler.nsh</dll_name></namespace>"
          "<namespace name=\"d\"><name_space>/x</name_space><dll_name>DB_HANDLER.NSH</dll_name></namespace>"
          "<namespace name=\"e\"><dll_name>db_handler.nsh</dll_name></namespace>"
          "<namespace name=\"f\"><name_space>/el</name_space><dll_name>db_handler.nsh</dll_name></namespace>");
    EXPECT_EQ(host->attribute("/scheduler/zarn_oci", "status"), "good");
    EXPECT_EQ(host->log_count("Namespace '/db' already exists.\n"), 1u) << host->log();
    EXPECT_EQ(host->log_count("Namespace '/db2' already exists.\n"), 1u) << "overlaps /db";
    EXPECT_EQ(host->log_count("ERROR loading namespace handler : /x - DB_HANDLER.NSH\n"), 1u);
    EXPECT_TRUE(host->exists("/scheduler/e/name_space")) << "made empty, and the entry ignored";
    EXPECT_EQ(host->log_count("ERROR loading namespace handler : "), 1u);
    EXPECT_TRUE(host->exists("/scheduler/a/nls_lang")) << "the handler read its settings";
    host->with_document([&](trevo::node) {
        auto manager = host->document()->namespace_manager();
        manager->add_handler("/other", std::make_shared<other_handler>());
        EXPECT_THROW(manager->add_handler("/el", std::make_shared<other_handler>()), trevo::namespace_already_exists);
        return 0;
    });
    // Disabling the entry destroys the actor: its prefixes go, others stay.
    host->with_document([&](trevo::node root) {
        trevo::treeutil::get_entry(root, "/scheduler/zarn_oci")->set_attribute("mode", "disabled");
        return 0;
    });
    host->settle();
    host->with_document([&](trevo::node) {
        auto manager = host->document()->namespace_manager();
        EXPECT_NO_THROW(manager->add_handler("/el", std::make_shared<other_handler>()));
        EXPECT_NO_THROW(manager->add_handler("/db", std::make_shared<other_handler>()));
        EXPECT_THROW(manager->add_handler("/other", std::make_shared<other_handler>()), trevo::namespace_already_exists);
        return 0;
    });
}

TEST_F(zarn_oci_plugin, no_namespace_entry_is_good_too) {
    start(explicit_entry, "");
    EXPECT_EQ(host->attribute("/scheduler/zarn_oci", "status"), "good");
    EXPECT_TRUE(host->exists("/scheduler/zarn_oci/gateway")) << "the gateway's name is read with its default";
}

} // namespace
