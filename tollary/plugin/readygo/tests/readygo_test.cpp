// The readygo actor in a whole engine: a logic node with the handler and a
// child, an element with a template, the command take.

#include <gtest/gtest.h>

#include <string>

#include "sequencer/feedback.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/tree_producer.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;

// The template's layer is FRONT, but it has no plexo_layer child. That is why the tests see data
// stored under layer/FRONT while the variable plexo_layer stays MAIN.
std::string const TEMPLATES =
    R"(<entry name="lib"><entry name="obj"><entry name="plexo"><entry name="load">object</entry>)"
    R"(<entry name="layer">FRONT</entry><entry name="state">on</entry><entry name="front"><entry name="scene">f1</entry></entry>)"
    R"(<entry name="background_scene">NO_SCENE</entry></entry><entry name="data"><entry name="title" type="text"/></entry></entry></entry>)";

// settings lands inside the scheduler entry and logic inside /logic/element. By default there is
// logic for take and read of an object but none for quenby, so the element q fails unless a test
// passes that logic in. The varprobe child lists the variables whose values the tests read back
// from its seen attribute.
std::string doc(std::string const& settings = "", std::string const& logic = "") {
    return R"(<entry format="2"><scheduler><log_level>100</log_level>)" + settings +
           R"(</scheduler><logic><entry name="element"><entry name="take"><entry name="object"><entry name="fixed"/>)"
           R"(</entry></entry><entry name="read"><entry name="object"><entry name="fixed"/></entry></entry>)" +
           logic +
           R"(</entry><entry name="steps"><readygo name="prep"><varprobe name="child" )"
           R"(vars="load,background,plexo_layer,command_path,actual_take_duration"/></readygo></entry></logic>)" +
           TEMPLATES +
           R"(<show><entry name="elements"><element name="e1" take_duration="2"><entry name="templates"><t>/lib/obj</t></entry>)"
           R"(<entry name="data"><entry name="title">Hello</entry></entry></element>)"
           R"(<element name="bare"><entry name="templates"><t>/lib/obj</t></entry></element>)"
           R"(<element name="q"><entry name="quenby_command_string">SET_OBJECT SCENE*a|||||SCENE*a*X</entry></element>)"
           R"(</entry></show></entry>)";
}

// Schedules the logic node with the variables at the current time.
void run_prep(plugin_test_host& host, std::string const& element, std::string const& command) {
    host.with_document([&](trevo::node root) {
        item i(host.engine(), tu::get_entry(root, "/logic/steps/prep"), host.at(host.now()));
        i.set_variable("element", element);
        i.set_variable("command", command);
        // Shows up again as the "<HTTP> " in front of the message that post logs when it finds no
        // renderer handler.
        i.set_variable("__protocol_transport_label__", "HTTP");
        i.schedule();
        return 0;
    });
    // The item is only queued above; the engine has to run before its effects can be checked.
    host.run_for(8);
}

// Runs e1 twice in one engine, first as a take and then as a read with a folder. The 2.00 comes
// from the element's take_duration of 2.
TEST(readygo, prepares_the_element_and_runs_the_child) {
    plugin_test_host host(doc(), {"readygo", "varprobe"});
    host.start();
    run_prep(host, "/show/elements/e1", "take");
    EXPECT_EQ(host.attribute("/logic/steps/prep/child", "pre"), "1") << host.log();
    EXPECT_EQ(host.attribute("/logic/steps/prep/child", "seen"),
              "{load=object,background=NO_SCENE,plexo_layer=MAIN,command_path=/logic/element/take/object/fixed,"
              "actual_take_duration=2.00}");
    // A plexofolder goes in front of the background's last part.
    host.with_document([&](trevo::node root) {
        item i(host.engine(), tu::get_entry(root, "/logic/steps/prep"), host.at(host.now()));
        i.set_variable("element", "/show/elements/e1");
        i.set_variable("command", "read");
        // The capital letter matters: only "yes" makes a read count as a take, so
        // actual_take_duration is expected to be empty although e1 has a duration.
        i.set_variable("is_composite", "Yes");
        i.set_variable("plexofolder", "X");
        i.schedule();
        return 0;
    });
    host.run_for(8);
    EXPECT_NE(host.attribute("/logic/steps/prep/child", "seen").find(
                  "{load=object,background=XNO_SCENE,plexo_layer=MAIN,command_path=/logic/element/read/object/fixed,"
                  "actual_take_duration=}"),
              std::string::npos)
        << host.log();
    // Nothing is stored without the setting.
    EXPECT_FALSE(host.exists("/show/elements/e1/layer"));
    EXPECT_FALSE(host.exists("/show/elements/e1/uses"));
    // The document has no such setting; the text is the default that the actor's constructor wrote
    // into its settings.
    EXPECT_EQ(host.text("/scheduler/readygo/store_in_trevo"), "no");
}

// Prepares the same element twice, because the point is that the second run must not add another
// layer, uses or plexo child beside the first.
TEST(readygo, store_in_trevo_keeps_one_layer_and_one_transient_uses_child) {
    plugin_test_host host(doc(R"(<handler name="readygo" type="readygo"><store_in_trevo>yes</store_in_trevo></handler>)"),
                          {"readygo", "varprobe"});
    host.start();
    run_prep(host, "/show/elements/e1", "take");
    run_prep(host, "/show/elements/e1", "take");
    EXPECT_EQ(host.attribute("/logic/steps/prep/child", "pre"), "2") << host.log();
    host.with_document([&](trevo::node root) {
        auto e = tu::get_entry(root, "/show/elements/e1");
        int layers = 0, uses = 0, plexo = 0;
        // Walks the direct children only, so entries of the same name deeper in the stored layer
        // do not disturb the counts.
        for (trevo::node c = e->first_child(); c; c = c->next_sibling()) {
            if (c->get_entry_name() == "layer") ++layers;
            if (c->get_entry_name() == "uses") {
                ++uses;
                // The uses child has to be marked as transient in its attributes and also be
                // recognized as such from its snapshot by the tree producer.
                EXPECT_EQ(c->get_attribute("iterate"), "skip");
                EXPECT_EQ(c->get_attribute("backing"), "transient");
                EXPECT_TRUE(trevo::tree_producer_for_backing::is_transient(c->create_snapshot()));
            }
            if (c->get_entry_name() == "plexo") ++plexo;
        }
        EXPECT_EQ(layers, 1);
        EXPECT_EQ(uses, 1);
        EXPECT_EQ(plexo, 1);
        EXPECT_TRUE(tu::get_entry(e, "layer/FRONT/serialized"));
        // The title in the template is empty, so "Hello" proves that the element's own data was
        // merged into the stored layer.
        EXPECT_EQ(tu::simple_flatten(tu::get_entry(e, "layer/FRONT/data/title")), "Hello");
        return 0;
    });
}

TEST(readygo, failures_are_logged_and_declared) {
    plugin_test_host host(doc(), {"readygo", "varprobe"});
    host.start();
    // The rows stop at different stages: a missing element, a command without logic, a quenby
    // element that finds no logic although the standard take exists, and an empty command. The
    // last three fail only after the element itself has been prepared.
    struct row {
        char const* element;
        char const* command;
        char const* line;
    } rows[] = {
        {"/show/elements/none", "take", "Element at path '/show/elements/none' doesn't exist and hence won't be prepared.\n"},
        {"/show/elements/e1", "cue", "Command (cue) logic at /logic/element/cue/object/fixed not found.\n"},
        {"/show/elements/q", "take", "Command (take) logic at /logic/element/quenby/take not found.\n"},
        {"/show/elements/e1", "", "Command not specified.\n"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        // Without this, a line left by an earlier row could satisfy the check.
        host.clear_log();
        run_prep(host, r.element, r.command);
        EXPECT_TRUE(host.log_contains(r.line)) << host.log();
    }
    // Checked once after the loop: none of the four failures may have let the child run.
    EXPECT_FALSE(host.exists("/logic/steps/prep/child@pre")) << host.attribute("/logic/steps/prep/child", "pre");
    EXPECT_EQ(host.attribute("/logic/steps/prep/child", "pre"), "");
}

// run_prep sets no plexo variable and the document has no renderer handler, so the path is empty
// and the message ends right after its colon. The take itself gets through, since the handler is
// first needed in post.
TEST(readygo, post_without_a_renderer_handler_marks_the_actor) {
    plugin_test_host host(doc(), {"readygo", "varprobe"});
    host.start();
    run_prep(host, "/show/elements/e1", "take");
    std::string const text = "Could not update last element on plexo handler, handler not found: ";
    EXPECT_TRUE(host.log_contains("<HTTP> " + text + "\n")) << host.log();
    EXPECT_EQ(host.attribute("/scheduler/readygo", "status"), "Error: " + text);
}

TEST(readygo, a_failure_is_declared_on_the_feedback_and_logged_there) {
    // At level 80 every tree change is logged, the feedback's lines too.
    auto text = doc();
    // 26 is the length of the text searched for: 11 characters for the opening tag, 3 for the
    // number and 12 for the closing tag.
    text.replace(text.find("<log_level>100</log_level>"), 26, "<log_level>50</log_level>");
    plugin_test_host host(text, {"readygo", "varprobe"});
    host.start();
    // Declared outside the callback so that it outlives the scheduling and can be asked for the
    // failure after the engine has run.
    std::shared_ptr<trevo_feedback> feedback;
    host.with_document([&](trevo::node root) {
        item parent(host.engine(), tu::get_entry(root, "/logic/steps"), host.at(host.now()));
        feedback = std::make_shared<trevo_feedback>(host.engine(), tu::acquire_entry(root, "/fb"), 50);
        // Has to be set before the item is created from this parent, through which the actor finds
        // the feedback when it logs and declares the failure.
        parent.set_actor_data(feedback);
        item i(parent, tu::get_entry(root, "/logic/steps/prep"));
        i.set_variable("element", "/show/elements/e1");
        i.set_variable("command", "cue");
        i.schedule();
        return 0;
    });
    host.run_for(8);
    EXPECT_TRUE(feedback->failed());
    EXPECT_NE(host.xml("/fb/log").find("Command (cue) logic at /logic/element/cue/object/fixed not found."),
              std::string::npos)
        << host.xml("/fb");
    // Released inside with_document, as it was created, so that anything it still does to the tree
    // happens with access to the document.
    host.with_document([&](trevo::node) {
        feedback.reset();
        return 0;
    });
}

// Supplies both things the other tests lack: logic for quenby/take and a handler R. R has no
// megalane, so the caller's BACK is kept, and q has no take duration, so that value is empty.
TEST(readygo, quenby_road_and_the_last_element_of_the_handler) {
    plugin_test_host host(doc(R"(<R type="plexo"/>)", R"(<entry name="quenby"><entry name="take"/></entry>)"),
                          {"readygo", "varprobe"});
    host.start();
    host.with_document([&](trevo::node root) {
        item i(host.engine(), tu::get_entry(root, "/logic/steps/prep"), host.at(host.now()));
        i.set_variable("element", "/show/elements/q");
        i.set_variable("command", "take");
        i.set_variable("plexo", "R");
        i.set_variable("plexo_layer", "BACK");
        i.schedule();
        return 0;
    });
    host.run_for(8);
    EXPECT_EQ(host.attribute("/logic/steps/prep/child", "seen"),
              "{load=object,background=NO_SCENE,plexo_layer=BACK,command_path=/logic/element/quenby/take,"
              "actual_take_duration=}")
        << host.log();
    // R is an empty entry in the document, so post must have created the state path below it.
    EXPECT_EQ(host.text("/scheduler/R/state/last/element"), "/show/elements/q");
}

} // namespace
} // namespace tollary::schedule::testing
