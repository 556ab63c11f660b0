// References that lead back into a target the walk is already inside, in
// a whole engine: the filter, the actor and the iterator end at once with
// an error that names the cycle (or leave the member out), in a bounded
// number of log lines, while references that only share a target, and a
// chain within the depth limit, still resolve.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "parlex_feedback/feedback_item.hpp"
#include "sequencer/iterator_monitor.hpp"
#include "sequencer/node_filter.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/testing/failure_probe.hpp"
#include "sequencer/testing/hang_guard.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::schedule::testing {
namespace {

using trevo::treeutil::get_entry;

std::size_t lines_in(std::string const& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Entries `c1` ... `cN`, each referring to the next, the last holding "end".
std::string chain(int n) {
    std::string xml;
    for (int i = 1; i < n; ++i)
        xml += "<entry name=\"c" + std::to_string(i) + "\"><ref>/chain/c" + std::to_string(i + 1) + "</ref></entry>";
    return "<chain>" + xml + "<entry name=\"c" + std::to_string(n) + "\">end</entry></chain>";
}

// d holds two references to itself; a and b refer to each other; j refers
// to itself through another filter; fan refers twice to one shared entry,
// which refers on to a sibling.
std::string const cycles = R"(<state>
      <entry name="d"><ref name="r1">/state/d</ref><ref name="r2">/state/d</ref></entry>
      <entry name="a"><ref>/state/b</ref></entry><entry name="b">b<ref>/state/a</ref></entry>
      <entry name="j"><jsontext><ref>/state/j</ref></jsontext></entry>
      <entry name="shared"><ref>/state/word</ref>!</entry><entry name="word">hi</entry>
      <entry name="fan"><ref>/state/shared</ref>+<ref>/state/shared</ref></entry>
    </state>)";

std::string doc(std::string const& rest) {
    return "<entry><scheduler><log_level>100</log_level></scheduler>" + rest + "</entry>";
}

// -- filter ------------------------------------------------------------------

struct flattened {
    std::string text;
    std::string error; // what the flatten threw; empty if it did not
};

flattened flatten_show_text(plugin_test_host& host) {
    flattened out;
    host.with_document([&](trevo::node root) {
        try {
            out.text = host.engine().create_context(get_entry(root, "/show/text")).flatten_children();
        } catch (std::runtime_error const& e) {
            out.error = e.what();
        }
    });
    return out;
}

struct flatten_case {
    char const* name;
    char const* text;  // the flattened children of /show/text
    char const* cycle; // the target named in the error; null: it resolves
    char const* result;
};

class ref_filter_cycle : public ::testing::TestWithParam<flatten_case> {};

TEST_P(ref_filter_cycle, ends_at_once_with_an_error_naming_the_cycle) {
    flatten_case const c = GetParam();
    plugin_test_host host(doc(cycles + chain(100) + "<show><entry name=\"text\">" + c.text + "</entry></show>"),
                          {"ref", "jsontext"});
    host.start();
    host.clear_std_streams();
    host.clear_log();
    hang_guard const guard(std::string("the flatten of ") + c.text);
    auto const [text, error] = flatten_show_text(host);
    if (c.cycle) {
        EXPECT_NE(error.find("Reference cycle"), std::string::npos) << error;
        EXPECT_NE(error.find(std::string(" back into ") + c.cycle), std::string::npos) << error;
    } else {
        EXPECT_EQ(error, "");
        EXPECT_EQ(text, c.result);
    }
    // The error is the answer: nothing is written for it meanwhile.
    EXPECT_EQ(host.std_err().find("Reference"), std::string::npos) << host.std_err();
    EXPECT_FALSE(host.log_contains("Reference cycle")) << host.log();
}

INSTANTIATE_TEST_SUITE_P(
    cases, ref_filter_cycle,
    ::testing::Values(flatten_case{"two_refs_to_itself", "<ref>/state/d</ref>", "/state/d", nullptr},
                      flatten_case{"a_ref_inside_its_target", "<entry name=\"x\"><ref>/show/text/x</ref></entry>",
                                   "/show/text/x", nullptr},
                      flatten_case{"two_entries_referring_to_each_other", "<ref>/state/a</ref>", "/state/a", nullptr},
                      flatten_case{"through_another_filter", "<ref>/state/j</ref>", "/state/j", nullptr},
                      flatten_case{"siblings_sharing_a_target", "<ref>/state/fan</ref>", nullptr, "hi!+hi!"},
                      flatten_case{"a_chain_of_one_hundred", "<ref>/chain/c1</ref>", nullptr, "end"}),
    [](auto const& info) { return std::string(info.param.name); });

// Entries `f1` ... `fN`, each referring twice to the next, the last holding
// "x": no cycle, but 2^N references to follow.
std::string fan_out(int n) {
    std::string xml;
    for (int i = 1; i < n; ++i) {
        std::string const next = "<ref>/fan/f" + std::to_string(i + 1) + "</ref>";
        xml += "<entry name=\"f" + std::to_string(i) + "\">" + next + next + "</entry>";
    }
    return "<fan>" + xml + "<entry name=\"f" + std::to_string(n) + "\">x</entry></fan>";
}

struct limit_case {
    char const* name;
    std::string tree;
    char const* error; // what the flatten of /show/text answers
};

class ref_filter_limit : public ::testing::TestWithParam<limit_case> {};

// Beyond the limits the whole flatten is the error, told once, never a
// text with parts left out (nor a line for each part).
TEST_P(ref_filter_limit, ends_the_flatten_with_one_error) {
    limit_case const& c = GetParam();
    plugin_test_host host(doc(c.tree), {"ref"});
    host.start();
    host.clear_std_streams();
    hang_guard const guard(std::string("the flatten of ") + c.name);
    auto const [text, error] = flatten_show_text(host);
    // Its size only: a text past the bound would fill the report.
    EXPECT_TRUE(text.empty()) << text.size() << " bytes";
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(host.std_err().find("Reference"), std::string::npos) << host.std_err();
}

// 300 references to a text of 1 MiB: more text than one flatten may write.
std::string large_text_refs() {
    std::string refs;
    for (int i = 0; i < 300; ++i) refs += "<ref>/big/t</ref>";
    return "<big><entry name=\"t\">" + std::string(std::size_t(1) << 20, 'a') +
           "</entry></big><show><entry name=\"text\">" + refs + "</entry></show>";
}

INSTANTIATE_TEST_SUITE_P(
    cases, ref_filter_limit,
    ::testing::Values(limit_case{"a_chain_beyond_the_depth_limit",
                                 chain(101) + "<show><entry name=\"text\"><ref>/chain/c1</ref></entry></show>",
                                 "References nested deeper than 100 at: /chain/c100/ref"},
                      limit_case{"references_fanning_out_level_after_level",
                                 fan_out(40) + "<show><entry name=\"text\"><ref>/fan/f1</ref></entry></show>",
                                 "References followed more than 1000000 times in one text at: /fan/f39/ref"},
                      limit_case{"text_beyond_the_bound", large_text_refs(),
                                 "Text longer than 268435456 bytes in one flatten at: /big/t"}),
    [](auto const& info) { return std::string(info.param.name); });

// -- a control client's command ------------------------------------------------

// What the requester of a command learns: the failure handed back to its
// feedback item, and whether a feedback writer heard of one.
struct requester {
    std::shared_ptr<plugin::parlex::feedback_item> carrier = std::make_shared<plugin::parlex::feedback_item>();
    std::shared_ptr<failure_probe> probe = std::make_shared<failure_probe>();
};

// Runs `xml` as a detached element the way a control client's runxml does:
// below a context item carrying the requester's feedback item.
requester run_as_command(plugin_test_host& host, std::string const& xml) {
    requester r;
    host.with_document([&](trevo::node root) {
        std::istringstream in(xml);
        trevo::node const command = trevo::read_xml(root->get_document(), in);
        item const context = host.engine().create_context(command);
        context.set_actor_data(r.carrier);
        item const watched(context, command);
        watched.set_actor_data(r.probe);
        item(watched, command).schedule();
    });
    return r;
}

struct command_case {
    char const* name;
    char const* xml;
    char const* cycle;   // the target named in the failure; null: no failure
    char const* written; // what /out/v holds afterwards
};

class ref_command_cycle : public ::testing::TestWithParam<command_case> {};

TEST_P(ref_command_cycle, fails_the_command_with_the_cycle_in_bounded_lines) {
    command_case const c = GetParam();
    plugin_test_host host(doc(cycles + "<out><entry name=\"v\">before</entry></out>"),
                          {"ref", "set", "jsontext", "for", "varprobe"});
    host.start();
    host.run_until(2);
    host.clear_std_streams();
    host.clear_log();
    requester const r = [&] {
        hang_guard const guard(std::string("the command ") + c.xml);
        requester made = run_as_command(host, c.xml);
        EXPECT_TRUE(host.run_until_idle(60)) << host.log();
        return made;
    }();
    if (c.cycle) {
        EXPECT_NE(r.carrier->failure.find("Reference cycle"), std::string::npos) << r.carrier->failure;
        EXPECT_NE(r.carrier->failure.find(std::string(" back into ") + c.cycle), std::string::npos)
            << r.carrier->failure;
        EXPECT_TRUE(r.probe->failed);
    } else {
        EXPECT_EQ(r.carrier->failure, "");
        EXPECT_FALSE(r.probe->failed);
    }
    EXPECT_EQ(host.text("/out/v"), c.written);
    // A line for each reference that would have led back a second time
    // (two references: each in each of the two runs entered once more),
    // never one per step of an unending walk.
    EXPECT_LE(host.log_count("Reference cycle"), 4u) << host.log();
    EXPECT_LE(lines_in(host.std_err()), 4u) << host.std_err();
}

INSTANTIATE_TEST_SUITE_P(
    cases, ref_command_cycle,
    ::testing::Values(
        command_case{"run_of_two_refs_to_itself", "<ref>/state/d</ref>", "/state/d", "before"},
        command_case{"run_of_a_ref_inside_its_target", "<ref>/state/d/r2</ref>", "/state/d", "before"},
        command_case{"run_of_entries_referring_to_each_other", "<ref>/state/a</ref>", "/state/a", "before"},
        command_case{"set_of_it", "<set><path>/out/v</path><value><ref>/state/d</ref></value></set>", "/state/d",
                     "before"},
        command_case{"set_of_its_jsontext",
                     "<set><path>/out/v</path><value><jsontext><ref>/state/d</ref></jsontext></value></set>",
                     "/state/d", "before"},
        command_case{"for_over_in_of_it", "<for var=\"x\"><in>/state/d</in><varprobe name=\"p\" vars=\"x\"/></for>",
                     "/state/d", "before"},
        command_case{"set_of_siblings_sharing_a_target",
                     "<set><path>/out/v</path><value><ref>/state/fan</ref></value></set>", nullptr, "hi!+hi!"}),
    [](auto const& info) { return std::string(info.param.name); });

// Two references run to one shared target that is not one they are inside
// both run it.
TEST(ref_actor_fan_out, siblings_sharing_a_target_both_run_it) {
    plugin_test_host host(doc(R"(<show><entry name="target"><varprobe name="p"/></entry>
        <entry name="fan"><ref>/show/target</ref><ref>/show/target</ref></entry></show>)"),
                          {"ref", "varprobe"});
    host.start();
    host.run_until(2);
    requester const r = run_as_command(host, "<ref>/show/fan</ref>");
    host.run_for(2);
    EXPECT_EQ(host.attribute("/show/target/p", "pre"), "2");
    EXPECT_EQ(r.carrier->failure, "");
    EXPECT_FALSE(host.log_contains("Reference cycle")) << host.log();
}

// A sequence under one reference plays its child round and round: each
// round runs 2^17 references, and two rounds run more than one run may at
// once. The bound is on what multiplies at one moment: each round runs
// whole, however long the sequence lives.
TEST(ref_actor_fan_out, rounds_at_later_moments_each_run_whole) {
    std::string fan;
    for (int k = 1; k < 17; ++k) {
        std::string const next = "<ref>/fan/f" + std::to_string(k + 1) + "</ref>";
        fan += "<entry name=\"f" + std::to_string(k) + "\">" + next + next + "</entry>";
    }
    // Quiet: the engine's line per item would be half a million lines.
    plugin_test_host host("<entry><scheduler><log_level>50</log_level></scheduler><fan>" + fan +
                              R"(<entry name="f17">x</entry></fan>
        <show><sequence name="rounds"><ref name="round" duration="1">/fan/f1</ref></sequence></show></entry>)",
                          {"ref", "sequence"});
    host.start();
    host.run_until(2);
    requester const r = run_as_command(host, "<ref>/show/rounds</ref>");
    host.run_until(3.5);
    EXPECT_EQ(r.carrier->failure, "");
    EXPECT_EQ(host.log_count("References run more than"), 0u) << host.log().substr(0, 2000);
}

// A run may enter an element it is inside once more (the logic a clip
// calls plays the clip, with variables of its own); the next time round is
// the cycle.
TEST(ref_actor_reentry, a_target_entered_once_more_runs_and_the_next_time_is_the_cycle) {
    plugin_test_host host(doc(R"(<show><entry name="clip"><varprobe name="p"/><ref>/logic/play</ref></entry></show>
        <logic><entry name="play"><deprecated_behavior_for_ref>/show/clip</deprecated_behavior_for_ref></entry></logic>)"),
                          {"ref", "varprobe"});
    host.start();
    host.run_until(2);
    host.clear_log();
    requester const r = run_as_command(host, "<ref>/show/clip</ref>");
    EXPECT_TRUE(host.run_until_idle(60)) << host.log();
    EXPECT_EQ(host.attribute("/show/clip/p", "pre"), "2");
    EXPECT_NE(r.carrier->failure.find(" back into /show/clip"), std::string::npos) << r.carrier->failure;
    EXPECT_EQ(host.log_count("Reference cycle"), 1u) << host.log();
}

// -- iterator --------------------------------------------------------------------

// S holds an entry and a reference to itself; T is iterated through a
// reference to it and holds one back to it.
std::string const sequences = R"(<show>
      <sequence name="S"><entry name="a"/><ref name="again">/show/S</ref></sequence>
      <sequence name="T"><entry name="b"/><ref name="back">/show/via</ref></sequence>
      <ref name="via">/show/T</ref>
    </show>)";

struct iteration_case {
    char const* name;
    char const* path;
    std::vector<std::string> nodes; // what a walk to its end gives
};

class ref_iterator_cycle : public ::testing::TestWithParam<iteration_case> {};

TEST_P(ref_iterator_cycle, leaves_the_reference_back_out_with_one_line) {
    iteration_case const c = GetParam();
    plugin_test_host host(doc(sequences), {"ref", "sequence"});
    host.start();
    host.clear_log();
    hang_guard const guard(std::string("the walk of ") + c.path);
    std::vector<std::string> const nodes = host.with_document([&](trevo::node root) {
        trevo::node const element = get_entry(root, c.path);
        node_iterator const it = host.engine().find_iterator_for(element, host.engine().create_context(element));
        std::vector<std::string> walked;
        // Bounded, so that a walk that comes round for ever fails here.
        for (trevo::node n = it.get_next(item()); n && walked.size() < 10; n = it.get_next(item()))
            walked.push_back(trevo::treeutil::path(n));
        return walked;
    });
    EXPECT_EQ(nodes, c.nodes);
    EXPECT_EQ(host.log_count("Reference cycle"), 1u) << host.log();
}

INSTANTIATE_TEST_SUITE_P(
    cases, ref_iterator_cycle,
    ::testing::Values(iteration_case{"a_sequence_holding_a_reference_to_itself", "/show/S", {"/show/S/a"}},
                      iteration_case{
                          "a_sequence_reached_through_a_reference_it_refers_back_to", "/show/via", {"/show/T/b"}}),
    [](auto const& info) { return std::string(info.param.name); });

// Sequences of two references a level to the next over 40 levels, and a
// filter that passes over the entry they end in: one get_next would walk
// 2^40 of them.
TEST(ref_iterator_bound, a_get_next_past_the_bound_ends_told_once) {
    std::string levels;
    for (int k = 1; k < 40; ++k) {
        std::string const next = "<ref>/fan/s" + std::to_string(k + 1) + "</ref>";
        levels += "<sequence name=\"s" + std::to_string(k) + "\">" + next + next + "</sequence>";
    }
    std::string const tree = "<fan>" + levels + "<sequence name=\"s40\"><entry name=\"x\"/></sequence>" +
                             "<entry name=\"only\"><use_child_if><is_element_type><name>sequence</name>" +
                             "</is_element_type></use_child_if></entry></fan>";
    plugin_test_host host(doc(tree), {"ref", "sequence"});
    host.start();
    host.clear_log();
    hang_guard const guard("a get_next over references fanning out over 40 levels");
    bool const found = host.with_document([&](trevo::node root) {
        trevo::node const element = get_entry(root, "/fan/s1");
        node_iterator const it = host.engine().find_iterator_for(element, host.engine().create_context(element));
        node_filter sequences_only(get_entry(root, "/fan/only"));
        return static_cast<bool>(it.get_next(item(), sequences_only));
    });
    EXPECT_FALSE(found);
    EXPECT_EQ(host.log_count("References followed more than 1000000 times in one iteration at: /fan/s"), 1u)
        << host.log().substr(0, 2000);
}

TEST(ref_iterator_monitor, a_reference_back_into_the_watched_walk_ends) {
    plugin_test_host host(doc(sequences), {"ref", "sequence"});
    host.start();
    host.clear_log();
    hang_guard const guard("the monitor of /show/S");
    host.with_document([&](trevo::node root) {
        trevo::node const element = get_entry(root, "/show/S");
        item const context = host.engine().create_context(element);
        iterator_monitor monitor = iterator_monitor::create(context, node_filter(), nullptr, host.at(host.now()),
                                                            host.engine().get_logger(element));
        (void)monitor.monitor(host.engine().find_iterator_for(element, context));
        monitor.dispose();
    });
    EXPECT_GE(host.log_count("Reference cycle"), 1u) << host.log();
    EXPECT_LE(host.log_count("Reference cycle"), 2u) << host.log();
}

} // namespace
} // namespace tollary::schedule::testing
