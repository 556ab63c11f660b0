/*
 * Checks how the sequencer gets from a type and an instance name to an actor, a filter or a node
 * iterator. A lookup needs a handler entry in the settings and a factory registered by name; the
 * tests add both, look up, and then compare the factory calls, the caches and the log. Actors and
 * filters are kept by instance and withdrawn when a lookup finds their entry disabled, while
 * iterators are made anew each time. ensure_handler() and iterator lookups can also create
 * implicit entries.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "sequencer/handler_mode.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer_fixture.hpp"

namespace tollary::schedule::testing {
namespace {

// Factories that remember which of them built what, by name.
class registry : public sequencer_fixture {
protected:
    void SetUp() override { start(); }

    // The actor gets the handler entry as its configuration, so a test can tell which entry it was
    // built from. The name is captured by value because the factory is called long after this
    // function has returned.
    void add_named_actor_factory(std::string const& name) {
        seq.add_actor_factory(name, [this, name](sequencer engine, trevo::node config) {
            calls.push_back(name);
            EXPECT_TRUE(engine == seq);
            return actor(new actor_impl(), config);
        });
    }
    // Adds a handler entry directly to the settings, without the `implicit` mark and default mode
    // that ensure_handler() gives. The attributes are taken by value so that name and type can be
    // appended.
    trevo::node handler(std::string const& name, std::string const& type,
                        std::vector<std::pair<std::string, std::string>> attributes = {}) {
        attributes.emplace_back("name", name);
        attributes.emplace_back("type", type);
        return element(settings, "handler", attributes);
    }

    std::vector<std::string> calls;
};

struct precedence_case {
    char const* label;
    char const* type_asked;
    char const* instance_asked;
    char const* entry_type;
    // No value means that the entry has no such child element; an empty string means that the
    // element is there but has no text. The two lead to different results.
    std::optional<std::string> interface_text;
    std::optional<std::string> plugin_text;
    char const* factory; // "" when no actor comes
};

class actor_precedence : public registry, public ::testing::WithParamInterface<precedence_case> {};

TEST_P(actor_precedence, chooses_the_factory) {
    auto const& c = GetParam();
    // All four factories exist in every case, so a wrong choice shows up as a wrong name in
    // `calls` and not as a failed lookup.
    for (char const* name : {"t", "i", "p", "u"}) add_named_actor_factory(name);
    // Without an instance the asked type serves as the instance name, so the entry must bear that
    // name to be found.
    std::string const instance = *c.instance_asked ? c.instance_asked : c.type_asked;
    trevo::node entry = handler(instance, c.entry_type);
    if (c.interface_text) text(element(entry, "interface"), *c.interface_text);
    if (c.plugin_text) text(element(entry, "plugin"), *c.plugin_text);

    actor a = seq.find_actor(c.type_asked, c.instance_asked);
    if (!*c.factory) {
        EXPECT_FALSE(a);
        EXPECT_TRUE(calls.empty());
        // The log names the instance that was resolved, not the type that was asked for.
        EXPECT_EQ(count_in_log("Unable to resolve plugin name for actor.\n  Instance: " + instance), 1u);
        return;
    }
    ASSERT_TRUE(a);
    EXPECT_EQ(calls, std::vector<std::string>{c.factory});
    EXPECT_EQ(a.impl().configuration(), entry);
    // Cached by instance: the same actor, whatever type is asked for.
    EXPECT_TRUE(&seq.find_actor("u", instance).impl() == &a.impl());
    // A second factory call here would mean that the cache had been passed by.
    EXPECT_EQ(calls.size(), 1u);
}

// The plugin text wins over the interface text, and that over the entry's type; an asked type also
// wins over the entry's type. An interface element with empty text still hides the type: the last
// case has type t and a factory t, yet gets no actor.
INSTANTIATE_TEST_SUITE_P(
    cases, actor_precedence,
    ::testing::Values(precedence_case{"entry_type", "", "x", "t", std::nullopt, std::nullopt, "t"},
                      precedence_case{"interface_over_type", "", "x", "t", "i", std::nullopt, "i"},
                      precedence_case{"plugin_over_interface", "", "x", "t", "i", "p", "p"},
                      precedence_case{"plugin_over_type", "", "x", "t", std::nullopt, "p", "p"},
                      precedence_case{"asked_type_over_entry_type", "u", "x", "t", std::nullopt, std::nullopt, "u"},
                      precedence_case{"empty_instance_is_the_type", "t", "", "t", std::nullopt, std::nullopt, "t"},
                      precedence_case{"empty_interface_names_nothing", "", "x", "t", "", std::nullopt, ""}),
    [](auto const& info) { return std::string(info.param.label); });

// Goes through three failures: no entry for the instance, an entry whose type has no factory, and
// an element that has the right name but is not a handler.
TEST_F(registry, lookups_without_entry_or_factory_log_and_give_nothing) {
    add_named_actor_factory("t");
    EXPECT_FALSE(seq.find_actor("t", "nobody"));
    EXPECT_EQ(count_in_log("No actor settings for \"nobody\" of type \"t\" exists.\n"
                           "Won't automatically create non-standard actor instance.\n"),
              1u);
    handler("orphan", "missing");
    EXPECT_FALSE(seq.find_actor("", "orphan"));
    EXPECT_EQ(count_in_log("Unable to find actor factory missing\n"), 1u);
    // An element of another kind bearing the name is no entry.
    element(settings, "other", {{"name", "stray"}, {"type", "t"}});
    EXPECT_FALSE(seq.find_actor("t", "stray"));
    EXPECT_FALSE(seq.get_handler_settings("stray"));
    // Factory t was there all along, so the lookups that asked for t failed for want of an entry.
    EXPECT_TRUE(calls.empty());
}

TEST_F(registry, a_disabled_entry_gives_no_actor_without_a_word) {
    add_named_actor_factory("t");
    handler("x", "t", {{"mode", "disabled"}});
    // Drops what was logged while setting up, so that the last check sees the lookup alone.
    log_target->clear();
    EXPECT_FALSE(seq.find_actor("", "x"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(log_target->text(), "");
}

TEST_F(registry, disabling_a_cached_actor_withdraws_it_and_its_items) {
    seq.ensure_handler("recorder", "rec");
    actor a = seq.find_actor("recorder", "rec");
    ASSERT_TRUE(a);
    item cue = schedule_cue("cue", 10);
    // The cue has to hang on this very actor, or the checks below would say nothing about the
    // withdrawal.
    ASSERT_TRUE(&cue.action_handler().impl() == &a.impl());
    seq.get_handler_settings("rec")->set_attribute("mode", "DISABLED");
    // Cleared after the mode was set, so the warning about the old spelling must come from the
    // lookup. The upper-case DISABLED is still obeyed, with a warning.
    output.clear();
    EXPECT_FALSE(seq.find_actor("recorder", "rec"));
    EXPECT_FALSE(cue.is_active());
    EXPECT_FALSE(cue.in_queue());
    EXPECT_EQ(count_in_log("/scheduler/rec disabled.  Actor has been withdrawn.\n"), 1u);
    EXPECT_NE(output.err().find("Warning: Deprecated handle settings mode identifier:\n  Mode: DISABLED\n"
                                "  Change to: disabled\n"),
              std::string::npos);
    // The cache entry must go as well, or a later lookup could hand out the withdrawn actor.
    EXPECT_EQ(engine().actor_cache().count("rec"), 0u);
}

TEST_F(registry, an_empty_actor_is_not_cached_and_the_first_factory_of_a_name_stays) {
    int empty_calls = 0;
    seq.add_actor_factory("t", [&](sequencer, trevo::node) {
        ++empty_calls;
        return actor();
    });
    add_named_actor_factory("t"); // dropped: "t" is taken
    handler("x", "t");
    EXPECT_FALSE(seq.find_actor("", "x"));
    EXPECT_FALSE(seq.find_actor("", "x"));
    // One call for each lookup: an empty result is not remembered, so the factory gets another try
    // every time.
    EXPECT_EQ(empty_calls, 2);
    EXPECT_TRUE(calls.empty());
    // Tells a dropped factory from one that merely waits behind the first: if the second t had
    // been kept, the next lookup would give an actor.
    seq.remove_actor_factory("t");
    EXPECT_FALSE(seq.find_actor("", "x"));
    EXPECT_EQ(empty_calls, 2);
}

// The factory must find the handler's own logger as the current one, and a status left from an
// earlier failure must be gone once the actor is made.
TEST_F(registry, a_factory_runs_with_the_handler_logger_and_a_cleared_status) {
    kerrow::logger_ptr seen;
    seq.add_actor_factory("t", [&](sequencer, trevo::node config) {
        seen = kerrow::get_logger_context();
        return actor(new actor_impl(), config);
    });
    trevo::node entry = handler("x", "t", {{"status", "fail: old"}});
    ASSERT_TRUE(seq.find_actor("", "x"));
    EXPECT_EQ(entry->get_attribute("status"), "");
    ASSERT_TRUE(seen);
    // Logs through the logger the factory saw; the label of the newest message then shows whose it
    // is.
    seen->log(50, "from the factory\n");
    EXPECT_EQ(log_target->messages().back().labels, "sequencer.x");
}

struct mode_case {
    char const* type;
    char const* mode;
};

// The default mode depends on the type alone: plexo gets good, the three types gpi, vtr and
// smartport get stubborn, and an unknown type gets an empty mode. default_handler_mode() must give
// the same answers as the entries.
TEST_F(registry, ensure_handler_creates_implicit_entries_with_default_modes) {
    for (auto const& c : std::vector<mode_case>{
             {"plexo", "good"}, {"gpi", "stubborn"}, {"vtr", "stubborn"}, {"smartport", "stubborn"}, {"other", ""}}) {
        // A name for each type, because ensure_handler() would leave an entry that already exists
        // alone.
        std::string const name = std::string("h_") + c.type;
        seq.ensure_handler(c.type, name);
        trevo::node entry = seq.get_handler_settings(name);
        ASSERT_TRUE(entry) << c.type;
        EXPECT_EQ(entry->get_attribute("type"), c.type);
        EXPECT_EQ(entry->get_attribute("mode"), c.mode) << c.type;
        EXPECT_EQ(entry->get_attribute("implicit"), "yes");
        EXPECT_EQ(default_handler_mode(c.type), c.mode);
    }
    // An existing entry is kept as it is.
    seq.get_handler_settings("h_other")->set_attribute("mode", "stubborn");
    seq.ensure_handler("plexo", "h_other");
    // Asking for plexo would have set good on a new entry; the stubborn set by hand shows that
    // nothing was overwritten.
    EXPECT_EQ(seq.get_handler_settings("h_other")->get_attribute("mode"), "stubborn");
}

TEST_F(registry, ensure_handler_replaces_another_kind_of_child_bearing_the_name) {
    trevo::node stray = element(settings, "entry", {{"name", "x"}});
    // Stands behind the stray element, so that an entry appended at the end can be told from one
    // put in the stray's place.
    element(settings, "handler", {{"name", "after"}});
    seq.ensure_handler("t", "x");
    trevo::node entry = seq.get_handler_settings("x");
    ASSERT_TRUE(entry);
    // Without a parent the stray is out of the settings, and the name x belongs to the handler
    // entry alone.
    EXPECT_FALSE(stray->parent());
    EXPECT_EQ(settings->last_child(), entry.get());
    EXPECT_EQ(entry->get_attribute("implicit"), "yes");
    EXPECT_EQ(fetch_handler(doc(), "x"), entry);
    EXPECT_FALSE(fetch_handler(doc(), ""));
}

// A filter that gives its instance's `text` setting.
class setting_filter : public filter_impl {
public:
    // Looks the setting up at each call and puts the item's variable `v` behind it.
    std::string flatten(item i) override {
        return trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(settings(), "text")) + i.variable("v");
    }
};

class filters : public registry {
protected:
    // With `empty` the factory still counts its call but gives a null filter, which lets a test
    // tell "not asked" from "asked and got nothing".
    void add_filter_type(std::string const& name, bool empty = false) {
        seq.add_filter_factory(name, [this, empty](sequencer, trevo::node config) {
            ++filter_calls;
            return empty ? filter() : filter(new setting_filter(), config);
        });
    }
    int filter_calls = 0;
};

TEST_F(filters, are_made_once_per_instance_and_withdrawn_when_disabled) {
    add_filter_type("f");
    trevo::node entry = handler("x", "f");
    text(element(entry, "text"), "X");
    filter one = seq.find_filter("f", "x");
    ASSERT_FALSE(one.is_null());
    EXPECT_EQ(one.settings(), entry);
    // The element's tag is taken as the type and its `instance` attribute as the instance, so this
    // finds the same filter x.
    EXPECT_TRUE(seq.has_filter_for(element(root, "f", {{"instance", "x"}})));
    EXPECT_FALSE(seq.find_filter("f", "x").is_null());
    // The three lookups so far share one filter.
    EXPECT_EQ(filter_calls, 1);

    entry->set_attribute("mode", "disabled");
    EXPECT_TRUE(seq.find_filter("f", "x").is_null());
    EXPECT_EQ(count_in_log("/scheduler/x disabled.  Filter has been withdrawn.\n"), 1u);
    EXPECT_TRUE(seq.find_filter("f", "x").is_null());
    // Still one message after the second lookup: there was nothing left to withdraw, so nothing
    // was logged.
    EXPECT_EQ(count_in_log("Filter has been withdrawn."), 1u);
    entry->set_attribute("mode", "");
    EXPECT_FALSE(seq.find_filter("f", "x").is_null());
    // Enabling the entry again does not bring the old filter back; the factory has to make a new
    // one.
    EXPECT_EQ(filter_calls, 2);
}

// A name in the filter cache does not mean that there is a filter. The null one is stored, but
// each lookup finds it null and calls the factory again, so two lookups make two calls. Empty
// actors, by contrast, are not stored at all.
TEST_F(filters, an_empty_filter_is_cached_yet_made_again) {
    add_filter_type("f", true);
    handler("x", "f");
    EXPECT_TRUE(seq.find_filter("f", "x").is_null());
    EXPECT_TRUE(seq.find_filter("f", "x").is_null());
    EXPECT_EQ(filter_calls, 2);
    EXPECT_EQ(engine().filter_cache().count("x"), 1u);
    EXPECT_TRUE(engine().filter_cache().at("x").is_null());
}

TEST_F(filters, missing_factory_or_entry_is_logged) {
    EXPECT_TRUE(seq.find_filter("nothing", "").is_null());
    EXPECT_EQ(count_in_log("Unable to find filter factory nothing\n"), 1u);
    add_filter_type("f");
    EXPECT_TRUE(seq.find_filter("f", "y").is_null());
    EXPECT_EQ(count_in_log("No handler configuration for instance 'y' of type 'f'.\n"), 1u);
    EXPECT_FALSE(seq.has_filter_for(element(root, "g")));
    EXPECT_TRUE(seq.has_filter_for(element(root, "f")));
    EXPECT_FALSE(seq.has_filter_for(trevo::node()));
    EXPECT_TRUE(seq.find_filter_for(trevo::node()).is_null());
    // Even the has_filter_for() call that answered true got its answer without making a filter.
    EXPECT_EQ(filter_calls, 0);
}

TEST_F(registry, iterators_are_chosen_by_instance_and_never_cached) {
    std::vector<std::string> made;
    for (char const* name : {"sequence", "s1"})
        seq.add_iterator_factory(name, [&made, name](sequencer engine, trevo::node settings, trevo::node element,
                                                     item i, kerrow::logger_ptr logger) {
            made.push_back(name);
            return node_iterator(new empty_iterator(engine, settings, element, i, logger));
        });
    trevo::node seq_element = element(root, "sequence", {{"instance", "s1"}});
    item context = seq.create_context(seq_element);

    // No entry s1: an implicit entry named after the tag, and its factory.
    node_iterator first = seq.find_iterator_for(seq_element, context);
    ASSERT_FALSE(first.is_null());
    // A factory s1 is registered too, but without an entry s1 the lookup goes by the tag.
    EXPECT_EQ(made, std::vector<std::string>{"sequence"});
    trevo::node implicit = seq.get_handler_settings("sequence");
    ASSERT_TRUE(implicit);
    EXPECT_EQ(implicit->get_attribute("type"), "sequence");
    EXPECT_EQ(first.impl()->handler_settings, implicit);
    EXPECT_EQ(first.get_iterator_node(), seq_element);

    // With an entry s1 its own factory runs, every time anew.
    handler("s1", "sequence");
    seq.find_iterator_for(seq_element, context);
    seq.find_iterator_for(seq_element, context, logger);
    // One call from the first lookup and two from these: the same element gets a new iterator each
    // time. The factory is chosen by the entry's name s1, not by its type sequence.
    EXPECT_EQ(made, (std::vector<std::string>{"sequence", "s1", "s1"}));

    // A name without a factory gives the default iterator: the element
    // itself, once.
    handler("s2", "sequence");
    trevo::node other = element(root, "sequence", {{"instance", "s2"}});
    node_iterator fallback = seq.find_iterator_for(other, context);
    // The type sequence has a factory, but it is not used for s2: with an entry present the
    // instance name decides, and nothing is registered under it.
    ASSERT_TRUE(dynamic_cast<default_node_iterator*>(fallback.impl()));
    EXPECT_EQ(fallback.impl()->handler_settings, seq.get_handler_settings("s2"));
    EXPECT_EQ(fallback.get_next(context), other);
    EXPECT_FALSE(fallback.get_next(context));
    // Unchanged from before, so the default iterator came without any of the recording factories.
    EXPECT_EQ(made.size(), 3u);
    EXPECT_TRUE(seq.find_iterator_for(trevo::node(), context).is_null());

    // A factory that makes nothing: the empty iterator, logged.
    seq.add_iterator_factory("s3", [](sequencer, trevo::node, trevo::node, item, kerrow::logger_ptr) {
        return node_iterator();
    });
    handler("s3", "sequence");
    trevo::node third = element(root, "sequence", {{"instance", "s3"}});
    EXPECT_TRUE(seq.find_iterator_for(third, context).is_null());
    EXPECT_EQ(count_in_log("Can't create new instance of iterator: 's3'.\n"), 1u);
    // Having no factory is a normal case with a fallback and is not logged as a failure; a factory
    // that returns nothing is.
    EXPECT_EQ(count_in_log("Can't create new instance of iterator: 's2'."), 0u);
}

// The entry's log_level child sets the threshold of its own logger: x lets a message of level 90
// through, while y, which has no such child, does not.
TEST_F(registry, the_handler_logger_takes_the_entry_log_level) {
    trevo::node entry = handler("x", "t");
    text(element(entry, "log_level"), "90");
    kerrow::logger_ptr l = seq.get_logger(entry);
    EXPECT_TRUE(l->should_log(90));
    EXPECT_FALSE(seq.get_logger(handler("y", "t"))->should_log(90));
    l->log(90, "deep\n");
    EXPECT_EQ(log_target->messages().back().labels, "sequencer.x");
}

} // namespace
} // namespace tollary::schedule::testing
