// The command dispatcher: IDs to element runs, the next-element rules and
// their conditions, in the plug-in test host with the probe plug-in.

#include <gtest/gtest.h>

#include "element_library/command_dispatcher.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/errors.hpp"
#include "element_library/handler_collection.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {
namespace {

using schedule::testing::plugin_test_host;
namespace tu = trevo::treeutil;

std::string document(std::string const& rules) {
    return R"(<entry><s><playlist name="p"><elements>
      <varprobe name="A" vid="A" mark="x" vars="command"/>
      <varprobe name="B" vid="B" vars="command"/>
      <varprobe name="A2" vid="A" vars="command"/>
      <varprobe name="C" vid="C" mark="y" vars="command"/>
      <element name="E" vid="E"/>
      <element name="F" vid="F"><master_template>/s/nowhere</master_template></element>
      <element name="G" vid="G"><master_template>/s/bare</master_template></element>
    </elements></playlist><bare/></s>
    <config><h><element_collection>/s/p</element_collection>
      <element_id_attribute><id>vid</id>)" + rules + R"(</element_id_attribute>
      <command><go>take</go><both>read_and_cue</both><none>noop</none></command></h></config></entry>)";
}

struct dispatcher_test : testing::Test {
    explicit dispatcher_test(std::string const& rules = "") : host(document(rules), {"varprobe"}) { host.start(); }

    // Runs the action on the ID; the error text, or empty.
    std::string run(std::string const& id, std::string const& action) {
        std::string error;
        host.with_document([&](trevo::node const& root) {
            trevo::node const settings = tu::get_entry(root, "/config/h");
            auto const collection = create_handler_element_collection(settings, nullptr, host.logger());
            command_dispatcher const d(settings, collection);
            try {
                d.dispatch(run_context{host.engine().create_context(settings), ""}, id, action, host.at(host.now()));
            } catch (element_collection_error const& e) {
                error = e.what();
            }
            collection->reset_iteration();
            return 0;
        });
        host.run_for(0.5);
        return error;
    }
    std::string seen(std::string const& id) { return host.attribute("/s/p/elements/" + id, "seen"); }

    plugin_test_host host;
};

TEST_F(dispatcher_test, runs_the_element_of_the_id_through_the_command_map) {
    EXPECT_EQ(run("A", "go"), "");
    EXPECT_EQ(run("B", "both"), "");
    EXPECT_EQ(run("C", "none"), "");
    EXPECT_EQ(seen("A"), "{command=take}");
    EXPECT_EQ(seen("B"), "{command=read}{command=cue}");
    EXPECT_EQ(seen("C"), "");
    EXPECT_EQ(run("Z", "take"), "Could not find generic element for: Z");
    EXPECT_EQ(run("", "take"), "Requested element with empty id");
}

// The refusal names its reason.
TEST_F(dispatcher_test, an_element_that_fails_validation_is_not_run) {
    EXPECT_EQ(run("E", "take"), "Element validation failed for: E: it has neither a plexo child nor a master_template");
    EXPECT_EQ(run("F", "take"), "Element validation failed for: F: its master_template /s/nowhere names no node");
    EXPECT_EQ(run("G", "take"), "Element validation failed for: G: its master_template /s/bare has no child commands");
}

struct before_take_if_marked : dispatcher_test {
    before_take_if_marked()
        : dispatcher_test("<next_element_if><when>before_trigger</when><command>take</command>"
                          "<condition><has_attribute><name>mark</name></has_attribute></condition></next_element_if>") {}
};

// The next element is the next one of the same ID (the collection's
// iteration over elements that share an ID).
TEST_F(before_take_if_marked, take_of_a_marked_element_runs_the_next_one) {
    EXPECT_EQ(run("A", "take"), "");
    EXPECT_EQ(seen("A"), "");
    EXPECT_EQ(seen("A2"), "{command=take}");
    EXPECT_EQ(run("A", "read"), "");
    EXPECT_EQ(seen("A"), "{command=read}");
    EXPECT_EQ(run("B", "take"), "");
    EXPECT_EQ(seen("B"), "{command=take}");
}

struct before_always : dispatcher_test {
    before_always() : dispatcher_test("<next_element_if><when>before_trigger</when></next_element_if>") {}
};

TEST_F(before_always, every_action_runs_the_next_element_and_the_last_has_none) {
    EXPECT_EQ(run("A", "read"), "");
    EXPECT_EQ(seen("A2"), "{command=read}");
    EXPECT_EQ(run("B", "read"), "Could not find runnable element for: B\n");
    EXPECT_EQ(seen("B"), "");
}

struct case_differs : dispatcher_test {
    case_differs() : dispatcher_test("<next_element_if><when>Before_Trigger</when></next_element_if>") {}
};

TEST_F(case_differs, a_when_of_another_case_applies_in_no_phase) {
    EXPECT_EQ(run("A", "take"), "");
    EXPECT_EQ(seen("A"), "{command=take}");
}

struct after_rule : dispatcher_test {
    after_rule() : dispatcher_test("<next_element_if><when>after_trigger</when></next_element_if>") {}
};

TEST_F(after_rule, an_after_trigger_rule_runs_the_element_itself) {
    EXPECT_EQ(run("A", "take"), "");
    EXPECT_EQ(seen("A"), "{command=take}");
    EXPECT_EQ(seen("B"), "");
}

TEST_F(dispatcher_test, conditions) {
    host.with_document([&](trevo::node const& root) {
        auto const collection = create_handler_element_collection(tu::get_entry(root, "/config/h"), nullptr,
                                                                  host.logger());
        auto const a = collection->get_element("A");
        struct row {
            char const* xml;
            bool result;
        };
        row const rows[] = {
            {"<has_attribute><name>mark</name></has_attribute>", true},
            {"<has_attribute><name>mark</name><value>x</value></has_attribute>", true},
            {"<has_attribute><name>mark</name><value>y</value></has_attribute>", false},
            {"<has_attribute><name>nothing</name></has_attribute>", false},
            {"<path_value_is><value>/s/p/elements/A</value></path_value_is>", true},
            {"<path_value_is><value>/s/p/elements/B</value></path_value_is>", false},
            {"<or/>", false},
            {"<and/>", true},
            {"<not/>", false},
            {"<not><or/></not>", true},
            {"<or><and><or/></and><has_attribute><name>mark</name></has_attribute></or>", true},
            {"<whatever/>", true},
        };
        for (auto const& r : rows) {
            trevo::node const c = host.insert("/config/conditions", r.xml);
            EXPECT_EQ(evaluate_element_condition(c, *a), r.result) << r.xml;
        }
        EXPECT_TRUE(evaluate_element_condition(trevo::node(), *a));
        return 0;
    });
}

// A second collection from `fallback_collection`, searched after the first.
TEST(fallback_collection, is_searched_when_the_primary_has_no_match) {
    struct row {
        char const* setting;
        bool found; // F found in the fallback
    } const rows[] = {
        {"<fallback_collection>/s/q</fallback_collection>", true},
        {"<fallback_collection>../q</fallback_collection>", true},
        {"<fallback_collection><ref>/s/q</ref></fallback_collection>", true},
        {"<fallback_collection>/s/none</fallback_collection>", false},
        {"<fallback_collection/>", false},
        {"", false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.setting);
        plugin_test_host host(std::string(R"(<entry><s>
              <playlist name="p"><elements><varprobe name="B" vars="command"/></elements></playlist>
              <playlist name="q"><elements><varprobe name="B" vars="command"/><varprobe name="F" vars="command"/></elements></playlist></s>
            <config><h><element_collection>/s/p</element_collection>)") +
                                  r.setting + "</h></config></entry>",
                              {"varprobe"});
        host.start();
        std::vector<std::string> errors;
        host.with_document([&](trevo::node const& root) {
            trevo::node const settings = tu::get_entry(root, "/config/h");
            auto const collection = create_handler_element_collection(settings, nullptr, host.logger());
            command_dispatcher const d(settings, collection);
            for (char const* id : {"B", "F"}) {
                try {
                    d.dispatch(run_context{host.engine().create_context(settings), ""}, id, "take", host.at(host.now()));
                } catch (element_collection_error const& e) {
                    errors.push_back(e.what());
                }
            }
            // Writes go to the primary.
            EXPECT_EQ(collection->get_node(), tu::get_entry(root, "/s/p"));
            return 0;
        });
        host.run_for(0.5);
        EXPECT_EQ(host.attribute("/s/p/elements/B", "seen"), "{command=take}");
        EXPECT_EQ(host.attribute("/s/q/elements/B", "seen"), "");
        if (r.found) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(host.attribute("/s/q/elements/F", "seen"), "{command=take}");
        } else {
            EXPECT_EQ(errors, std::vector<std::string>{"Could not find generic element for: F"});
        }
        EXPECT_EQ(host.log_contains("names no node; only the primary collection is searched."),
                  !r.found && *r.setting != '\0');
    }
}

} // namespace
} // namespace tollary::plugin
