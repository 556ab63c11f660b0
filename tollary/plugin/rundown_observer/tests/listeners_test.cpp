// What the monitor's meta and environment listener items report, how they
// end, the running-operations count, and the settings that choose what is
// watched.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "observer_host.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

using namespace observer;

std::string listeners_doc(std::string const& handler_settings, std::string const& show,
                          std::string const& top_level = "") {
    return R"(<entry><scheduler><log_level>100</log_level><handler type="rundown_observer" name="rundown_observer">)" +
           handler_settings +
           R"(</handler></scheduler><logic><entry name="steps"><rundown_observer name="run"/></entry>)"
           R"(</logic><profiles><entry name="p1"/></profiles>)" +
           top_level + "<show>" + show + "</show></entry>";
}

std::string const ENV_VARS = "item_path,environment_name,environment_old_value,environment_new_value";

// Environment entries at every depth have listeners; text children none.
TEST(rundown_observer_listeners, nested_environment_entries_are_heard) {
    observer_host h(listeners_doc(
        "",
        R"(<entry name="pl"><entry name="elements"/><entry name="environment"><entry name="a">)"
        R"(<entry name="b">x</entry><entry name="c"/>note</entry></entry></entry><entry name="away"><entry name="w">moved</entry></entry>)",
        R"(<hooks><varprobe name="on_environment_changed" vars=")" + ENV_VARS + R"("/></hooks>)"));
    h.run("activate", "/show/pl", "/profiles/p1", {{"logic", "/hooks"}});
    EXPECT_TRUE(h.host.log_contains("Creating node listener on environment/a/b\n")) << h.host.log();
    EXPECT_FALSE(h.host.log_contains("Creating node listener on environment/a/b/"));
    // Existing entries raise nothing at the start.
    EXPECT_EQ(h.host.attribute("/hooks/on_environment_changed", "seen"), "");
    h.host.with_document([&](trevo::node root) {
        tu::set_simple_text(tu::get_entry(root, "/show/pl/environment/a/b"), "y");
        return 0;
    });
    h.host.run_for(8);
    // A text (entry name "_") takes the name of the entry it went into.
    h.host.with_document([&](trevo::node root) {
        tu::set_simple_text(tu::get_entry(root, "/show/pl/environment/a/c"), "rain");
        return 0;
    });
    h.host.run_for(8);
    // Moved in from elsewhere: an insertion.
    h.host.with_document([&](trevo::node root) {
        tu::get_entry(root, "/show/pl/environment")->insert_before(tu::get_entry(root, "/show/away/w"), trevo::node());
        return 0;
    });
    h.host.run_for(8);
    EXPECT_EQ(h.host.attribute("/hooks/on_environment_changed", "seen"),
              "{item_path=/show/pl/environment/a/b,environment_name=b,environment_old_value=x,environment_new_value=y}"
              "{item_path=/show/pl/environment/a/c/_,environment_name=c,environment_old_value=,environment_new_value=rain}"
              "{item_path=/show/pl/environment/w,environment_name=w,environment_old_value=,environment_new_value=moved}")
        << h.host.log();
}

// The environment entry alternative_concept changes which resources every
// entry uses: each non-group entry is worked out again.
TEST(rundown_observer_listeners, alternative_concept_updates_every_entry) {
    observer_host h(listeners_doc("",
                                  R"(<entry name="pl"><entry name="elements"><element name="a"/><group name="g">)"
                                  R"(<element name="b"/></group></entry><entry name="environment">)"
                                  R"(<entry name="alternative_concept">x</entry></entry></entry>)"));
    // The entries log their updates into the logging context.
    kerrow::scoped_logger_context context(h.host.logger());
    h.run("activate", "/show/pl", "/profiles/p1");
    auto updates = [&](char const* entry) {
        return h.host.log_count(std::string("Updating status on /show/pl/elements/") + entry + " : available");
    };
    auto const a = updates("a"), b = updates("g/b");
    h.host.with_document([&](trevo::node root) {
        tu::set_simple_text(tu::get_entry(root, "/show/pl/environment/alternative_concept"), "y");
        return 0;
    });
    h.host.run_for(8);
    EXPECT_EQ(updates("a"), a + 1) << h.host.log();
    EXPECT_EQ(updates("g/b"), b + 1);
    EXPECT_EQ(h.host.log_count("Updating status on /show/pl/elements/g : available"), 0u);
}

// Meta children at the start (with send_add_during_init), moved in, and
// the listener pairs all released once the monitor ends.
TEST(rundown_observer_listeners, meta_children_are_heard_and_their_listeners_end_with_the_monitor) {
    observer_host h(listeners_doc("",
                                  R"(<entry name="pl"><entry name="elements"/><entry name="meta">)"
                                  R"(<entry name="title">t</entry></entry></entry>)"
                                  R"(<entry name="away"><entry name="m">x</entry></entry>)"));
    // The listeners log their creation and end into the logging context.
    kerrow::scoped_logger_context context(h.host.logger());
    h.run("activate", "/show/pl", "/profiles/p1", {{"send_add_during_init", "yes"}});
    h.host.with_document([&](trevo::node root) {
        tu::get_entry(root, "/show/pl/meta")->insert_before(tu::get_entry(root, "/show/away/m"), trevo::node());
        return 0;
    });
    h.host.run_for(8);
    h.host.with_document([&](trevo::node root) {
        tu::set_simple_text(tu::get_entry(root, "/show/pl/meta/m"), "y");
        return 0;
    });
    h.host.run_for(8);
    EXPECT_EQ(without_state(h.ear->events),
              (std::vector<std::string>{"meta inserted /show/pl/meta/title", "meta inserted /show/pl/meta/m",
                                        "meta text /show/pl/meta/m x y"}))
        << h.host.log();
    h.run("deactivate", "/show/pl");
    for (auto const* path : {"meta", "meta/title", "meta/m", "environment"}) {
        auto const name = std::string(path) + "\n";
        EXPECT_EQ(h.host.log_count("Creating node listener on " + name), 1u) << path;
        EXPECT_EQ(h.host.log_count("Destruction of nodelistener on " + name), 1u) << path;
    }
}

// An environment entry that moves is heard at its new place only, and not
// at all once it has left the playlist (the engine ends the items of a
// moved element; the one made for the new place takes over).
TEST(rundown_observer_listeners, an_environment_entry_that_moves_away_is_heard_no_more_there) {
    observer_host h(listeners_doc("",
                                  R"(<entry name="pl"><entry name="elements"/><entry name="environment">)"
                                  R"(<entry name="w">a</entry><entry name="x"/></entry></entry><entry name="away"/>)",
                                  R"(<hooks><varprobe name="on_environment_changed" vars="item_path,)"
                                  R"(environment_old_value,environment_new_value"/></hooks>)"));
    h.run("activate", "/show/pl", "/profiles/p1", {{"logic", "/hooks"}});
    auto move = [&](char const* from, char const* to) {
        h.host.with_document([&](trevo::node root) {
            tu::get_entry(root, to)->insert_before(tu::get_entry(root, from), trevo::node());
            return 0;
        });
        h.host.run_for(8);
    };
    auto set_text = [&](char const* path, char const* text) {
        h.host.with_document([&](trevo::node root) {
            tu::get_entry(root, "/hooks/on_environment_changed")->set_attribute("seen", "");
            tu::set_simple_text(tu::get_entry(root, path), text);
            return 0;
        });
        h.host.run_for(8);
        return h.host.attribute("/hooks/on_environment_changed", "seen");
    };
    move("/show/pl/environment/w", "/show/pl/environment/x");
    EXPECT_EQ(set_text("/show/pl/environment/x/w", "b"),
              "{item_path=/show/pl/environment/x/w,environment_old_value=a,environment_new_value=b}")
        << h.host.log();
    move("/show/pl/environment/x/w", "/show/away");
    EXPECT_EQ(set_text("/show/away/w", "c"), "") << h.host.log();
}

// Holds the items of the entry events it hears, keeping them counted.
struct holding_ear : re::rundown_ear {
    struct holder : re::playlist_event_listener {
        std::vector<item>& held;
        explicit holder(std::vector<item>& h) : held(h) {}
        void entry_added(item i, std::string const&) override { held.push_back(i); }
        void entry_removed(item, std::string const&, trevo::node const&) override {}
        void entry_moved(item, std::string const&) override {}
        void entry_modified(item, std::string const&) override {}
        void entry_attribute_changed(item, std::string const&, std::string const&, std::string const&,
                                     std::string const&) override {}
        void meta_child_inserted(item, std::string const&) override {}
        void meta_child_removed(item, std::string const&, trevo::node const&) override {}
        void meta_child_text_changed(item, std::string const&, std::string const&, std::string const&) override {}
    };
    std::vector<item> held;
    void playlist_activated(item, re::playlist_event_publisher& publisher, std::string const&,
                            std::string const&) override {
        publisher.add_listener(std::make_shared<holder>(held));
    }
    void playlist_deactivated(item, std::string const&, std::string const&) override {}
};

TEST(rundown_observer_listeners, the_running_operations_count_follows_the_event_items) {
    std::string const count = "/show/pl/rundown_observer_status/running_operations/count";
    struct row {
        std::string setting;
        bool counted;
    };
    for (auto const& r : std::vector<row>{{"ENABLE", true}, {"enable", true}, {"", false}, {"yes", false}}) {
        observer_host h(listeners_doc("<monitor_operations>" + r.setting + "</monitor_operations>",
                                      R"(<entry name="pl"><entry name="elements"><element name="a"/></entry></entry>)"));
        auto ear = std::make_shared<holding_ear>();
        auto registration = h.host.with_document([&](trevo::node root) {
            return re::add_rundown_ear(root->get_document(), ear);
        });
        h.run("activate", "/show/pl", "/profiles/p1", {{"send_add_during_init", "yes"}});
        ASSERT_EQ(ear->held.size(), 1u) << r.setting << h.host.log();
        EXPECT_EQ(h.host.text(count), r.counted ? "1" : "") << r.setting;
        EXPECT_EQ(h.host.exists("/show/pl/rundown_observer_status"), r.counted) << r.setting;
        h.host.with_document([&](trevo::node) {
            ear->held.clear();
            registration->dispose();
            return 0;
        });
        h.host.run_for(1);
        EXPECT_EQ(h.host.text(count), r.counted ? "0" : "") << r.setting;
        EXPECT_EQ(h.host.exists(count), r.counted) << r.setting;
    }
}

// The filter given as a tree, and the forms of monitor_playlist_node.
TEST(rundown_observer_listeners, an_explicit_filter_and_the_playlist_node_watch) {
    std::string const entries = R"(<entry name="pl"><entry name="elements"><element name="a"/><story name="s"/>)"
                                R"(</entry></entry>)";
    struct row {
        std::string activating_children;
        std::vector<std::string> events;
        bool watches_playlist;
        std::string watch_text;
    };
    std::vector<row> const rows = {
        {R"(<monitor_type><use_child_if><is_element_type><name>story</name></is_element_type></use_child_if>)"
         R"(</monitor_type>)",
         {"added /show/pl/elements/s"}, true, ""},
        {"<monitor_playlist_node/>", {"added /show/pl/elements/a", "added /show/pl/elements/s"}, true, "yes"},
        {"<monitor_playlist_node>no</monitor_playlist_node>",
         {"added /show/pl/elements/a", "added /show/pl/elements/s"}, false, "no"},
    };
    for (auto const& r : rows) {
        std::string xml = listeners_doc("", entries);
        auto const at = xml.find(R"(<rundown_observer name="run"/>)");
        xml.replace(at, std::string(R"(<rundown_observer name="run"/>)").size(),
                    R"(<rundown_observer name="run">)" + r.activating_children + "</rundown_observer>");
        observer_host h(xml);
        h.run("activate", "/show/pl", "/profiles/p1", {{"send_add_during_init", "yes"}});
        EXPECT_EQ(without_state(h.ear->events), r.events) << r.activating_children << h.host.log();
        if (!r.watch_text.empty()) {
            EXPECT_EQ(h.host.text("/logic/steps/run/monitor_playlist_node"), r.watch_text);
        }
        if (r.activating_children.find("use_child_if") != std::string::npos) {
            EXPECT_TRUE(h.host.log_contains("\tmonitor_type         = [<use_child_if>")) << h.host.log();
        }
        // A new child of the playlist element is heard only while it is watched.
        h.ear->events.clear();
        h.host.insert("/show/pl", R"(<story name="x"/>)");
        h.host.run_for(8);
        EXPECT_EQ(without_state(h.ear->events),
                  r.watches_playlist ? std::vector<std::string>{"added /show/pl/x"} : std::vector<std::string>{})
            << r.activating_children << h.host.log();
    }
}

} // namespace
} // namespace tollary::schedule::testing
