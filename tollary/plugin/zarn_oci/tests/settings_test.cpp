// The handler settings of a namespace entry: defaults written into the
// tree, the legacy name migrated, the subscriber name from the host name.

#include <gtest/gtest.h>

#include "kerrow/os/fileutil.hpp"
#include "kerrow/testing/captured_stream.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"
#include "zarn_fixture.hpp"
#include "zarn_oci/handler_settings.hpp"

namespace {

using namespace zarn_test;
using tollary::plugin::default_subscriber_name;
using tollary::plugin::read_handler_settings;
using tollary::plugin::settings_map;

// A namespace entry read from XML, in a document of its own.
class entry_document {
public:
    explicit entry_document(std::string const& xml) {
        trevo::document_lock lock(doc_);
        entry_ = trevo::treeutil::xml_to_element(doc_, xml);
        doc_->insert_before(entry_, trevo::node::null);
    }
    settings_map read() {
        trevo::document_lock lock(doc_);
        return read_handler_settings(entry_);
    }
    // The element children as "name=text" in order.
    std::vector<std::string> children() {
        trevo::document_lock lock(doc_);
        std::vector<std::string> out;
        for (trevo::node_impl* c : entry_->children())
            out.push_back(c->get_entry_name() + "=" + trevo::treeutil::simple_flatten(trevo::node(c)));
        return out;
    }

private:
    trevo::scoped_document scope_;
    trevo::document doc_ = scope_.document();
    trevo::node entry_;
};

class subscriber_host : public testing::Test {
protected:
    void TearDown() override { kerrow::set_hostname_override(""); }
};

TEST(handler_settings, an_empty_entry_gets_its_seventeen_settings_with_their_defaults) {
    entry_document e("<namespace/>");
    kerrow::set_hostname_override("studio");
    settings_map const s = e.read();
    kerrow::set_hostname_override("");
    EXPECT_EQ(e.children(), (std::vector<std::string>{
                                "nls_lang=AMERICAN_AMERICA.AL32UTF8", "stored_procedure=", "push_stored_procedure=",
                                "mq_identifier=", "mq_rule=", "mq_message_type=ZARNMESSAGE_TYP", "schema_name=QUENBY",
                                "mq_queue_name=ZARN_MESSAGE_QUEUE", "connect_string=", "verbose=no", "push_filter=",
                                "enable_push=no", "stub_implementation=no", "eviction_delay=360", "enable_delete=no",
                                "host=", "port="}));
    EXPECT_EQ(s, (settings_map{{"nls_lang", "AMERICAN_AMERICA.AL32UTF8"},
                               {"stored_procedure", ""},
                               {"push_stored_procedure", ""},
                               {"identifier", ""},
                               {"subscribername", "QOR_studio_"},
                               {"rule", ""},
                               {"messagetype", "ZARNMESSAGE_TYP"},
                               {"schemaname", "QUENBY"},
                               {"queuename", "ZARN_MESSAGE_QUEUE"},
                               {"connect_string", ""},
                               {"verbose", "no"},
                               {"push_filter", ""},
                               {"enable_push", "no"},
                               {"stub_implementation", "no"},
                               {"eviction_delay", "360"},
                               {"enable_delete", "no"},
                               {"host", ""},
                               {"port", ""}}));
}

TEST(handler_settings, entries_with_an_empty_text_read_as_their_default_and_given_ones_are_kept) {
    entry_document e("<namespace><nls_lang/><schema_name></schema_name><mq_queue_name/><mq_message_type/>"
                     "<verbose/><mq_identifier>element</mq_identifier><mq_rule>tab.user_data.id &gt; 3</mq_rule>"
                     "<host>db1</host><eviction_delay>abc</eviction_delay></namespace>");
    settings_map s = e.read();
    EXPECT_EQ(s["nls_lang"], "AMERICAN_AMERICA.AL32UTF8");
    EXPECT_EQ(s["schemaname"], "QUENBY");
    EXPECT_EQ(s["queuename"], "ZARN_MESSAGE_QUEUE");
    EXPECT_EQ(s["messagetype"], "ZARNMESSAGE_TYP");
    EXPECT_EQ(s["verbose"], "no");
    EXPECT_EQ(s["identifier"], "element");
    EXPECT_EQ(s["rule"], "tab.user_data.id > 3");
    EXPECT_EQ(s["host"], "db1");
    EXPECT_EQ(s["eviction_delay"], "abc") << "judged by its reader";
    EXPECT_EQ(s.count("mq_identifier"), 0u) << "filed under the libraries' key";
}

TEST(handler_settings, the_old_push_filter_switch_becomes_enable_push_once) {
    struct row {
        char const* entry;
        char const* enable_push;
        bool warned;
        char const* children;
    } const rows[] = {
        {"<namespace><enable_push_filter>yes</enable_push_filter></namespace>", "yes", true, "enable_push=yes"},
        {"<namespace><enable_push_filter>true</enable_push_filter></namespace>", "yes", true, "enable_push=yes"},
        {"<namespace><enable_push_filter>0</enable_push_filter></namespace>", "no", true, "enable_push=no"},
        {"<namespace><enable_push_filter/></namespace>", "no", true, "enable_push=no"},
        // Both: the new one wins and the old one stays.
        {"<namespace><enable_push_filter>yes</enable_push_filter><enable_push>no</enable_push></namespace>", "no",
         false, "enable_push_filter=yes"},
    };
    for (auto const& r : rows) {
        entry_document e(r.entry);
        kerrow::testing::scoped_capture log(std::clog);
        settings_map s = e.read();
        EXPECT_EQ(s["enable_push"], r.enable_push) << r.entry;
        std::string const warning = "Warning: Discovered that the old handler setting name: 'enable_push_filter' was "
                                    "in use. A new property which use the new property name: 'enable_push' has been "
                                    "automatically added to the handler settings with the value: '" +
                                    std::string(r.enable_push) + "'.\n";
        EXPECT_EQ(count(log.text(), warning), r.warned ? 1u : 0u) << r.entry << "\n" << log.text();
        auto const c = e.children();
        EXPECT_NE(std::find(c.begin(), c.end(), r.children), c.end()) << r.entry;
        bool const old_left = std::any_of(c.begin(), c.end(), [](auto const& x) { return x.rfind("enable_push_filter", 0) == 0; });
        EXPECT_EQ(old_left, !r.warned) << r.entry;
        // The next start has nothing left to migrate.
        kerrow::testing::scoped_capture again(std::clog);
        e.read();
        EXPECT_FALSE(has(again.text(), "Warning: Discovered")) << r.entry;
    }
}

TEST_F(subscriber_host, the_subscriber_name_is_the_host_cut_to_fit_thirty_characters) {
    struct row {
        char const* host;
        char const* identifier;
        char const* name;
    } const rows[] = {
        // 17 characters with one "-" and one ".": nothing cut (25 - 7 = 18).
        {"studio-a.example1", "element", "QOR_studio_a_example1_element"},
        // master_template (15): the host part keeps 10.
        {"playout-server.local", "master_template", "QOR_playout_se_master_template"},
        {"plainhost", "template", "QOR_plainhost_template"},
        // No identifier: the host may keep 25 and the name ends with "_".
        {"a-very-long-host-name-of-thirty-two", "", "QOR_a_very_long_host_name_of__"},
        // An identifier past 25 characters keeps the whole host.
        {"h.x", "an_identifier_of_26_chars_", "QOR_h_x_an_identifier_of_26_chars_"},
        // Exactly 25 leaves nothing of the host.
        {"host", "identifier_of_25_chars_xx", "QOR__identifier_of_25_chars_xx"},
    };
    for (auto const& r : rows) {
        kerrow::set_hostname_override(r.host);
        EXPECT_EQ(default_subscriber_name(r.identifier), r.name) << r.host << " / " << r.identifier;
        if (std::string(r.identifier).size() <= 25) {
            EXPECT_LE(default_subscriber_name(r.identifier).size(), 30u);
        }
    }
}

} // namespace
