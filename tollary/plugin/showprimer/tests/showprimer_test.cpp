// The showprimer actor in a whole engine with the engine's real pool (the
// preparation in pieces, with changes between them: prime_pieces_test.cpp).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;

// Runs the showprimer actor inside a test engine and checks what it leaves in the document and the
// log. doc() builds the engine's XML from a step, optional handler settings and the template in
// LIB; run_step() schedules that step and polls until a condition holds. The step must be named
// sp, because run_step() looks it up as /logic/steps/sp. Its varprobe child is the signal: a
// preparation schedules the children last, so a child that ran means the preparation has ended,
// and a failed one leaves it untouched.
std::string const LIB =
    R"(<entry name="lib"><entry name="obj"><entry name="plexo"><entry name="load">object</entry>)"
    R"(<entry name="layer">FRONT</entry><entry name="state">on</entry><entry name="front"><entry name="scene">f1</entry></entry>)"
    R"(<entry name="background_scene">bg</entry></entry>)"
    R"(<entry name="data"><entry name="pic" type="image"/><entry name="rows" type="list"/></entry>)"
    R"(<entry name="schema"><field name="pic" type="image"/><field name="rows" type="list"><field name="img" type="image"/></field></entry>)"
    R"(</entry></entry>)";

// Three targets for the step: /show has one element to prepare and one already marked loaded; /bad
// has a list row with the field zzz, while the schema of rows in LIB knows only img, so collecting
// it throws; /outside/o1 exists but has no "elements" entry above it.
std::string doc(std::string const& step, std::string const& settings = "") {
    // Level 100 lets the "Used resources" dump through, which is logged at 95.
    return R"(<entry format="2"><scheduler><log_level>100</log_level>)" + settings +
           R"(</scheduler><logic><entry name="steps">)" + step + R"(</entry></logic>)" + LIB +
           R"(<entry name="show"><entry name="elements">)"
           R"(<element name="e1" plexo="R"><entry name="templates"><t>/lib/obj</t></entry>)"
           R"(<entry name="data"><entry name="pic">a.png</entry></entry></element>)"
           R"(<element name="e2" plexo="R" loaded="1.00"><entry name="templates"><t>/lib/obj</t></entry>)"
           R"(<entry name="data"><entry name="pic">skipped.png</entry></entry></element>)"
           R"(</entry></entry>)"
           R"(<entry name="bad"><entry name="elements">)"
           R"(<element name="b1" plexo="R"><entry name="templates"><t>/lib/obj</t></entry><entry name="data">)"
           R"(<entry name="rows"><xml><entry><element><entry name="data"><entry name="zzz">1</entry></entry></element>)"
           R"(</entry></xml></entry></entry></element></entry></entry>)"
           R"(<entry name="outside"><element name="o1"/></entry>)"
           R"(</entry>)";
}

// Schedules the step below a parent item and drives the engine until the
// condition holds (at most about two seconds of real time).
template <class F>
bool run_step(plugin_test_host& host, F done) {
    host.with_document([&](trevo::node root) {
        // The parent is not scheduled itself; it gives the step a parent item, on which entry mode
        // sets the variable "show".
        item parent(host.engine(), tu::get_entry(root, "/logic/steps"), host.at(host.now()));
        item i(parent, tu::get_entry(root, "/logic/steps/sp"));
        i.schedule();
        return 0;
    });
    // Settling alone is not enough: the "uses" tree is written on a pool thread, which needs real
    // time between the rounds.
    for (int k = 0; k < 2000; ++k) {
        host.settle();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Catches a condition that came true during the last sleep.
    return done();
}

std::string const CHILD = R"(<varprobe name="child" vars="show"/>)";

TEST(showprimer, prepares_the_show_then_runs_the_children) {
    plugin_test_host host(doc(R"(<showprimer name="sp" show="/show">)" + CHILD + "</showprimer>",
                              R"(<handler name="showprimer" type="showprimer"><store_in_trevo>yes</store_in_trevo></handler>)"),
                          {"showprimer", "varprobe"});
    host.start();
    ASSERT_TRUE(run_step(host, [&] { return host.attribute("/logic/steps/sp/child", "pre") == "1"; })) << host.log();
    // Stored before the children ran; the loaded element is left out.
    EXPECT_EQ(host.text("/show/uses/handlers/R/images/0"), "a.png") << host.xml("/show/uses");
    // Image 1 would be skipped.png, had e2 been read despite its loaded attribute.
    EXPECT_FALSE(host.exists("/show/uses/handlers/R/images/1"));
    EXPECT_EQ(host.text("/show/uses/handlers/R/scenes/0/location"), "SCENE*bg");
    EXPECT_EQ(host.attribute("/show/uses", "iterate"), "skip");
    EXPECT_EQ(host.attribute("/show/uses", "backing"), "transient");
    EXPECT_TRUE(host.log_contains("Skipping already initialized element: /show/elements/e2\n"));
    EXPECT_TRUE(host.log_contains("Used resources: \n"));

    // A second run replaces the stored tree.
    ASSERT_TRUE(run_step(host, [&] { return host.attribute("/logic/steps/sp/child", "pre") == "2"; })) << host.log();
    // Counts the children by hand, since a look-up by path could not show a second "uses" beside
    // the first.
    host.with_document([&](trevo::node root) {
        int uses = 0;
        auto show = tu::get_entry(root, "/show");
        for (trevo::node c = show->first_child(); c; c = c->next_sibling())
            if (c->get_entry_name() == "uses") ++uses;
        EXPECT_EQ(uses, 1);
        return 0;
    });
}

TEST(showprimer, entry_mode_tells_the_parent_the_show_and_stores_nothing_by_default) {
    plugin_test_host host(doc(R"(<showprimer name="sp" path="/show/elements/e1">)" + CHILD + "</showprimer>"),
                          {"showprimer", "varprobe"});
    host.start();
    ASSERT_TRUE(run_step(host, [&] { return host.attribute("/logic/steps/sp/child", "pre") == "1"; })) << host.log();
    // The variable names the show, not its "elements" entry or e1; the child sees it from the item
    // two levels up.
    EXPECT_EQ(host.attribute("/logic/steps/sp/child", "seen"), "{show=/show}");
    EXPECT_FALSE(host.exists("/show/uses"));
    // Reading the setting with its default also writes "no" into the handler's settings.
    EXPECT_EQ(host.text("/scheduler/showprimer/store_in_trevo"), "no");
}

TEST(showprimer, failures_fail_the_item_and_nothing_hangs) {
    // The first row fails while collecting, so its message comes through the preparation's own
    // failure path and names the step's element, not /bad. The other two are turned down before
    // any piece runs. In the third, path resolves, so the valid show beside it is not tried as a
    // fallback.
    struct row {
        char const* step;
        char const* line;
    } rows[] = {
        {R"(<showprimer name="sp" show="/bad">)", "Show preparation of /logic/steps/sp failed: Expected sub-field zzz "
                                                  "is missing from list-field schema.\n"},
        {R"(<showprimer name="sp" path="/nowhere" show="/neither">)",
         "Neither path '/nowhere' nor show '/neither' names an entry; nothing prepared.\n"},
        {R"(<showprimer name="sp" path="/outside/o1" show="/show">)",
         "Entry /outside/o1 lies in no \"elements\" collection; nothing prepared.\n"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        // A fresh host for each row keeps an earlier row's log from satisfying the check.
        plugin_test_host host(doc(std::string(r.step) + CHILD + "</showprimer>"), {"showprimer", "varprobe"});
        host.start();
        EXPECT_TRUE(run_step(host, [&] { return host.log_contains(r.line); })) << host.log();
        // Runs on after the failure is logged, so that a child scheduled by mistake would have had
        // time to run.
        host.run_for(5);
        EXPECT_EQ(host.attribute("/logic/steps/sp/child", "pre"), "");
    }
}

} // namespace
} // namespace tollary::schedule::testing
