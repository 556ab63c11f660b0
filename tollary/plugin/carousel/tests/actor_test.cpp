// The actor: the capability list, the run state made once per carousel
// item, and the retirement of entries whose time to live has run out.

#include "carousel/carousel.hpp"
#include "carousel_fixture.hpp"
#include "sequencer/actor.hpp"
#include "carousel_iterator/carousel_iterator.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::testing {
namespace {

// Calls single phases of the carousel actor by hand instead of letting the schedule drive them.
// Inside this fixture the plain name actor means the fixture itself, so the engine's type has to
// be written as schedule::actor.
class actor : public carousel_test {
protected:
    // The post phase of the carousel actor for an item of the entry at
    // `path`, under the lock.
    void post(std::string const& path) {
        // A failed ASSERT leaves just this lambda. The failure is recorded, but post() returns
        // normally and the calling test goes on to its own checks.
        host->with_document([&](trevo::node const& root) {
            trevo::node const e = trevo::treeutil::get_entry(root, path);
            ASSERT_TRUE(e) << path;
            schedule::actor const a = host->engine().find_actor("carousel", "carousel");
            ASSERT_TRUE(a);
            // The item is built on the spot and not scheduled, so the post phase runs without a
            // pre or run phase before it.
            a.impl().post(schedule::item(host->engine(), e, host->at(0)));
        });
    }
    // A group N with a feed "f" holding the entries, as the retirement
    // sees them (N is the entry's grandparent).
    void start_feed(std::string const& entries, std::string const& rest = "") {
        // An entry "a" ends up at /shows/N/f/a. The name N matters: the tests below expect it
        // again in the configuration path and in the pool path.
        start("", "<shows><entry name=\"N\"><entry name=\"f\">" + entries + "</entry></entry></shows>" + rest);
    }
};

// Compared as text with the published XML, so the order of the entries and the spelling of the
// attributes count.
std::string const capabilities_xml =
    "<capabilities backing=\"transient\"><entry name=\"cursor_on_carousel\">yes</entry>"
    "<entry name=\"next_on_carousel\">yes</entry><entry name=\"set_as_next_pr_feed\">yes</entry>"
    "<entry name=\"time_to_live\">yes</entry><entry name=\"default_carousel_duration\">yes</entry></capabilities>";

TEST_F(actor, publishes_its_capabilities_in_the_handler_entry) {
    start();
    EXPECT_EQ(host->xml("/scheduler/carousel/capabilities"), capabilities_xml);
}

TEST_F(actor, rewrites_an_old_capability_list) {
    // The backing is overwritten, while the unrelated attribute note survives. The stale child and
    // the loose text must both be gone.
    start(R"(<capabilities backing="file:///old.xml" note="kept"><entry name="stale">yes</entry>text</capabilities>)");
    std::string expected = capabilities_xml;
    // 19 is the length of backing="transient" with its quotes. Change it together with that text.
    expected.replace(expected.find("backing=\"transient\""), 19, "backing=\"transient\" note=\"kept\"");
    EXPECT_EQ(host->xml("/scheduler/carousel/capabilities"), expected);
}

TEST_F(actor, a_second_pre_of_the_carousel_item_reuses_its_run_state) {
    start();
    trevo::node const c = host->insert("/work", "<carousel name=\"c\">" + timed("a", 2) + "</carousel>");
    host->with_document([&](trevo::node const&) {
        schedule::item const i(host->engine(), c, host->at(1));
        schedule::actor const a = host->engine().find_actor("carousel", "carousel");
        a.impl().pre(i);
        auto const first = i.get_actor_data<carousel_item_tag>();
        ASSERT_TRUE(first);
        // The second pre must find the data stored by the first. A fresh run state here would lose
        // the progress of a carousel that is already under way.
        a.impl().pre(i);
        EXPECT_EQ(i.get_actor_data<carousel_item_tag>(), first);
        EXPECT_EQ(first->carousel()->carousel_item(), i);
        // The pre phase was called by hand, so the item is also ended by hand, while the lock is
        // still held.
        i.deactivate();
    });
}

TEST_F(actor, run_phases_of_items_without_a_tag_are_ignored) {
    start();
    trevo::node const c = host->insert("/work", "<carousel name=\"c\"/>");
    host->with_document([&](trevo::node const&) {
        schedule::actor const a = host->engine().find_actor("carousel", "carousel");
        // This item has not been through pre, so it carries no carousel_item_tag. The run phase
        // has to cope with that and return quietly.
        EXPECT_NO_THROW(a.impl().run(schedule::item(host->engine(), c, host->at(0))));
    });
}

TEST_F(actor, remove_takes_the_entry_and_the_one_its_element_names) {
    // A relative element is resolved from the entry itself: ../b seen from /shows/N/f/a is
    // /shows/N/f/b. Entry d names c by its absolute path. Two post phases therefore empty a feed
    // of four.
    start_feed(R"(<x name="a" ttl="0" ttl_action="remove" element="../b"/><x name="b"/><x name="c"/>)"
               R"(<x name="d" ttl="0" ttl_action="remove" element="/shows/N/f/c"/>)");
    post("/shows/N/f/a");
    post("/shows/N/f/d");
    EXPECT_EQ(host->xml("/shows/N/f"), "<entry name=\"f\"/>");
}

TEST_F(actor, remove_with_an_element_that_names_nothing_takes_the_entry_alone_and_makes_nothing) {
    start_feed(R"(<x name="a" ttl="0" ttl_action="remove" element="/nowhere/at/all"/><x name="b"/>)");
    post("/shows/N/f/a");
    EXPECT_EQ(host->xml("/shows/N/f"), "<entry name=\"f\"><x name=\"b\"/></entry>");
    // Looking up the named element must not create the path on the way.
    EXPECT_FALSE(host->exists("/nowhere"));
}

TEST_F(actor, remove_never_takes_the_document_top_with_it) {
    // The element "/" names the document top. The entry itself is still removed, and the refusal
    // to remove the top goes to the log.
    start_feed(R"(<x name="a" ttl="0" ttl_action="remove" element="/"/><x name="b"/>)");
    post("/shows/N/f/a");
    EXPECT_EQ(host->xml("/shows/N/f"), "<entry name=\"f\"><x name=\"b\"/></entry>");
    EXPECT_TRUE(host->log_contains("Not removing / with"));
}

TEST_F(actor, inactive_empties_the_feed_attributes_and_resets_the_ttl) {
    // The attributes to empty are those listed under /config/carousel/N/feeds: exposure and
    // second. The attribute other holds a value too but is not listed, so it stays. The entry
    // keeps its place in the feed, and its ttl goes from 0 back to the start_ttl of 3.
    start_feed(R"(<x name="a" ttl="0" ttl_action="inactive" start_ttl="3" exposure="carousel" second="carousel" other="x"/>)",
               "<config><carousel><entry name=\"N\"><entry name=\"feeds\"><entry name=\"exposure\"/>"
               "<entry name=\"second\"/></entry></entry></carousel></config>");
    post("/shows/N/f/a");
    EXPECT_TRUE(host->exists("/shows/N/f/a"));
    EXPECT_EQ(attr("/shows/N/f/a", "exposure"), "");
    EXPECT_EQ(attr("/shows/N/f/a", "second"), "");
    EXPECT_EQ(attr("/shows/N/f/a", "other"), "x");
    EXPECT_EQ(attr("/shows/N/f/a", "ttl"), "3");
}

// The action is a piece of attribute text put into the XML as it stands, so a case can also leave
// the attribute out altogether.
struct pool_case {
    char const* name;
    char const* action;
};

class pool_actions : public actor, public ::testing::WithParamInterface<pool_case> {};

TEST_P(pool_actions, move_the_entry_to_the_pool_with_a_fresh_ttl) {
    start_feed(std::string(R"(<x name="a" ttl="0" start_ttl="4" )") + GetParam().action + "/><x name=\"b\"/>");
    post("/shows/N/f/a");
    EXPECT_FALSE(host->exists("/shows/N/f/a"));
    EXPECT_EQ(attr("/data/carousel/N/pool/a", "ttl"), "4");
}

// The pool is the fallback for a missing, empty or unknown action. Action names are
// case-sensitive: "Remove" is not "remove" and so moves the entry instead of deleting it.
INSTANTIATE_TEST_SUITE_P(cases, pool_actions,
                         ::testing::Values(pool_case{"no_action", ""}, pool_case{"empty", R"(ttl_action="")"},
                                           pool_case{"pool", R"(ttl_action="pool")"},
                                           pool_case{"unknown", R"(ttl_action="Remove")"}),
                         [](auto const& info) { return std::string(info.param.name); });

struct left_alone_case {
    char const* name;
    char const* attributes;
};

class left_alone : public actor, public ::testing::WithParamInterface<left_alone_case> {};

TEST_P(left_alone, entries_whose_ttl_is_not_zero) {
    // The action is remove, so an entry wrongly taken as expired would vanish from the feed and
    // fail the comparison.
    std::string const entry = std::string("<x name=\"a\" ttl_action=\"remove\" ") + GetParam().attributes + "/>";
    start_feed(entry);
    std::string const before = host->xml("/shows/N/f");
    post("/shows/N/f/a");
    EXPECT_EQ(host->xml("/shows/N/f"), before);
    EXPECT_FALSE(host->exists("/data/carousel"));
}

// Text such as "abc" does not retire an entry here, although ttl_expired in the bookkeeping tests
// counts the same text as 0. A missing ttl and a negative one leave the entry in place as well.
INSTANTIATE_TEST_SUITE_P(cases, left_alone,
                         ::testing::Values(left_alone_case{"two", R"(ttl="2")"}, left_alone_case{"none", ""},
                                           left_alone_case{"letters", R"(ttl="abc")"},
                                           left_alone_case{"minus_one", R"(ttl="-1")"}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(actor, an_entry_without_grandparent_is_left_alone) {
    start();
    host->with_document([&](trevo::node const& root) {
        // The element f is made for the document but not attached to it, so a has a parent and no
        // grandparent. Without a grandparent there is no name for the configuration or the pool,
        // and even remove must do nothing.
        trevo::node const loose = trevo::treeutil::xml_to_element(root->get_document(),
                                                                  R"(<f><x name="a" ttl="0" ttl_action="remove"/></f>)");
        trevo::node const a(loose->first_child());
        schedule::actor const act = host->engine().find_actor("carousel", "carousel");
        act.impl().post(schedule::item(host->engine(), a, host->at(0)));
        EXPECT_EQ(a->parent(), loose.get());
    });
}

TEST_F(actor, the_carousel_iterator_is_registered_under_the_name_carousel) {
    start();
    EXPECT_TRUE(host->exists("/scheduler/carousel"));
    trevo::node const c = host->insert("/work", "<carousel name=\"it\"><x name=\"a\"/></carousel>");
    host->with_document([&](trevo::node const&) {
        schedule::node_iterator const it = host->engine().find_iterator_for(c, host->engine().create_context(c));
        EXPECT_TRUE(it.endless());
        // Endless alone could be true of another iterator, so the concrete type is checked too.
        EXPECT_TRUE(dynamic_cast<carousel_iterator*>(it.impl()));
    });
}

} // namespace
} // namespace tollary::plugin::testing
