// The environment conditions plug-in in a whole engine: conditions,
// blocks, arithmetic and its diagnostics.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// Puts the element under /logic/init, the path the tests read results from. The empty data element
// is there for the exists cases to find.
std::string doc(std::string const& env) {
    return R"(<entry><logic><entry name="init">)" + env + R"(</entry></logic><data/></entry>)";
}

struct expression_case {
    char const* name;
    char const* children; // of the env element
    char const* var;      // the variable the probe shows
    char const* value;
    char const* error; // expected on standard error, or ""
};

// Each case runs in an engine of its own, so neither variables nor diagnostics carry over.
class env_expressions : public ::testing::TestWithParam<expression_case> {};

// The probe is the last child of the env element, so it is scheduled after the case's own children
// have been evaluated and shows the variable as they left it.
TEST_P(env_expressions, evaluate) {
    expression_case const c = GetParam();
    plugin_test_host host(doc(std::string(R"(<env name="e">)") + c.children + R"(<varprobe name="p" vars=")" + c.var +
                              R"("/></env>)"),
                          {"env", "varprobe"});
    host.start();
    // Three seconds reach past the element's moment at one second, so the work of its pre and run
    // phases is done.
    host.run_until(3);
    EXPECT_EQ(host.attribute("/logic/init/e/p", "seen"), std::string("{") + c.var + "=" + c.value + "}");
    // An expected message need only occur in the output, but a case without one demands that
    // standard error is empty, so a stray diagnostic fails it.
    if (*c.error)
        EXPECT_NE(host.std_err().find(c.error), std::string::npos) << host.std_err();
    else
        EXPECT_EQ(host.std_err(), "");
}

char const* const bad_cast = "bad lexical cast: source type value could not be interpreted as target\n";
char const* const divisor_zero = "env: Divisor is zero\n";

// The numbers at the edges: 7 / -2 is -3.5 and is cut to -3, and 65536 * 65537 = 4295032832 is
// 65536 more than 2 to the power of 32, so 65536 remains. Refused steps leave the variable's text
// untouched, including the space in " 5". In the nested cases variable "1" is 3 and x is 1: the
// block adds 5 to "1", which gives 8, and the add after the block goes to x, which gives 2.
INSTANTIATE_TEST_SUITE_P(
    arithmetic, env_expressions,
    ::testing::Values(
        expression_case{"quotient_toward_zero", R"(<def var="x">7</def><divide>-2</divide>)", "x", "-3", ""},
        expression_case{"remainder_sign_of_left", R"(<def var="x">-7</def><remainder>2</remainder>)", "x", "-1", ""},
        expression_case{"sum_wraps", R"(<def var="x">2147483647</def><add>1</add>)", "x", "-2147483648", ""},
        expression_case{"difference_wraps", R"(<def var="x">-2147483648</def><subtract>1</subtract>)", "x",
                        "2147483647", ""},
        expression_case{"product_wraps", R"(<def var="x">65536</def><multiply>65537</multiply>)", "x", "65536", ""},
        expression_case{"min_divided_by_minus_one_wraps", R"(<def var="x">-2147483648</def><divide>-1</divide>)",
                        "x", "-2147483648", ""},
        expression_case{"min_remainder_minus_one_is_zero", R"(<def var="x">-2147483648</def><remainder>-1</remainder>)",
                        "x", "0", ""},
        expression_case{"divide_by_zero", R"(<def var="x">5</def><divide>0</divide>)", "x", "5", divisor_zero},
        expression_case{"remainder_by_zero", R"(<def var="x">5</def><remainder>-0</remainder>)", "x", "5",
                        divisor_zero},
        expression_case{"plus_sign_accepted", R"(<def var="x">+5</def><add>+1</add>)", "x", "6", ""},
        expression_case{"leading_zeros", R"(<def var="x">007</def><add>0</add>)", "x", "7", ""},
        expression_case{"not_a_number", R"(<def var="x">5</def><subtract>abc</subtract>)", "x", "5", bad_cast},
        expression_case{"space_before", R"(<def var="x"> 5</def><add>1</add>)", "x", " 5", bad_cast},
        expression_case{"space_after", R"(<def var="x">5</def><add>1 </add>)", "x", "5", bad_cast},
        expression_case{"out_of_range", R"(<def var="x">2147483648</def><add>0</add>)", "x", "2147483648", bad_cast},
        expression_case{"sign_alone", R"(<def var="x">-</def><add>1</add>)", "x", "-", bad_cast},
        expression_case{"unset_subject", R"(<add>1</add>)", "1", "", bad_cast},
        // Inside a block the subject is "1" again; outside it stays x.
        expression_case{"nested_block_subject",
                        R"(<def var="1">3</def><def var="x">1</def><then><add>5</add></then><add>1</add>)", "1", "8",
                        ""},
        expression_case{"outer_subject_after_block",
                        R"(<def var="1">3</def><def var="x">1</def><then><add>5</add></then><add>1</add>)", "x", "2",
                        ""}),
    [](auto const& info) { return std::string(info.param.name); });

// r is "yes" when the condition holds and "no" otherwise.
#define COND(test) test R"(<then><def var="r">yes</def></then><else><def var="r">no</def></else>)"

// Without a def the subject is the unset variable "1", which reads as empty, so empty equals,
// contains and startswith all hold. The relative path climbs from the exists element over env,
// init and logic to the root before it names data. A def without var sets the variable with the
// empty name and makes it the subject, so the equals after it still compares with "v".
INSTANTIATE_TEST_SUITE_P(
    conditions, env_expressions,
    ::testing::Values(
        expression_case{"empty_equals_unset", COND("<equals/>"), "r", "yes", ""},
        expression_case{"text_differs_from_unset", COND("<equals>a</equals>"), "r", "no", ""},
        expression_case{"equals_byte_for_byte", COND(R"(<def var="s">Ab</def><equals>Ab</equals>)"), "r", "yes", ""},
        expression_case{"equals_case_sensitive", COND(R"(<def var="s">Ab</def><equals>ab</equals>)"), "r", "no", ""},
        expression_case{"then_before_any_condition", R"(<then><def var="r">ran</def></then>)", "r", "ran", ""},
        expression_case{"else_before_any_condition", R"(<else><def var="r">ran</def></else>)", "r", "", ""},
        expression_case{"one_of_none", COND("<equals_one_of/>"), "r", "no", ""},
        expression_case{"one_of_match", COND(R"(<def var="s">b</def><equals_one_of><v>a</v><v>b</v></equals_one_of>)"),
                        "r", "yes", ""},
        expression_case{"one_of_no_match", COND(R"(<def var="s">c</def><equals_one_of><v>a</v><v>b</v></equals_one_of>)"),
                        "r", "no", ""},
        expression_case{"exists", COND("<exists>/data</exists>"), "r", "yes", ""},
        expression_case{"exists_not", COND("<exists>/nowhere</exists>"), "r", "no", ""},
        expression_case{"exists_relative_to_itself", COND("<exists>../../../../data</exists>"), "r", "yes", ""},
        expression_case{"contains", COND(R"(<def var="s">hello</def><contains>ell</contains>)"), "r", "yes", ""},
        expression_case{"contains_not", COND(R"(<def var="s">hello</def><contains>elk</contains>)"), "r", "no", ""},
        expression_case{"contains_empty_unset", COND("<contains/>"), "r", "yes", ""},
        expression_case{"startswith", COND(R"(<def var="s">hello</def><startswith>he</startswith>)"), "r", "yes", ""},
        expression_case{"startswith_not", COND(R"(<def var="s">hello</def><startswith>lo</startswith>)"), "r", "no",
                        ""},
        expression_case{"startswith_empty_unset", COND("<startswith/>"), "r", "yes", ""},
        expression_case{"flag_outlives_then", R"(<equals>a</equals><then/><else><def var="r">second</def></else>)", "r",
                        "second", ""},
        expression_case{"def_without_var", R"(<def>v</def><equals>v</equals><then><def var="r">yes</def></then>)", "r",
                        "yes", ""}),
    [](auto const& info) { return std::string(info.param.name); });

#undef COND

// The equals compares "x" with the unset variable "1" and fails, so the else block runs and its
// probe reaches pre. The probe inside the entry element is never scheduled and has no pre
// attribute. As phase is not given, it reads as empty and the evaluation takes place in pre.
TEST(env_element, attributes_become_variables_and_children_are_scheduled) {
    plugin_test_host host(doc(R"(<env name="e" a="1" b="two"><varprobe name="p" vars="a,b,phase"/>
        <entry name="skipped"><varprobe name="q"/></entry>
        <equals>x</equals><else><varprobe name="in_else"/></else></env>)"),
                          {"env", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/logic/init/e/p", "seen"), "{a=1,b=two,phase=}");
    EXPECT_EQ(host.attribute("/logic/init/e/skipped/q", "pre"), "");
    EXPECT_EQ(host.attribute("/logic/init/e/else/in_else", "pre"), "1");
}

// Reads a list of times in seconds separated by spaces and makes them relative to the start of the
// host's clock. A missing or empty attribute gives an empty list.
std::vector<double> stamps(plugin_test_host& host, std::string const& path, std::string const& name) {
    std::istringstream in(host.attribute(path, name));
    std::vector<double> out;
    // The origin is counted in nanoseconds, the stamps in seconds.
    double const origin = static_cast<double>(host.origin().count()) / 1e9;
    for (double t; in >> t;) out.push_back(t - origin);
    return out;
}

struct phase_case {
    char const* phase;
    double evaluated_at; // seconds; the element's moment is 1 s, its pre 5 s before
};

class env_phase : public ::testing::TestWithParam<phase_case> {};

// The probe is scheduled by the evaluation itself, so the time of its pre tells when the env
// element was evaluated. The list must hold exactly one time, which also shows that the element is
// evaluated once and not in both phases.
TEST_P(env_phase, run_moves_the_evaluation_to_the_run_phase) {
    plugin_test_host host(doc(std::string(R"(<env name="e" phase=")") + GetParam().phase +
                              R"("><varprobe name="p" vars="phase"/></env>)"),
                          {"env", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/logic/init/e/p", "seen"), std::string("{phase=") + GetParam().phase + "}");
    EXPECT_EQ(stamps(host, "/logic/init/e/p", "pre_at"), std::vector<double>{GetParam().evaluated_at});
}

// Only the exact word "run" delays the evaluation to the element's moment at 1 second. The pre
// phase would be due at 1 - 5 = -4 seconds, before the host starts, so it takes place at 0.
INSTANTIATE_TEST_SUITE_P(cases, env_phase,
                         ::testing::Values(phase_case{"run", 1}, phase_case{"Run", 0}, phase_case{"pre", 0}));

// The stray text costs one message that gives its value and the path of the env element. The walk
// then goes on, as the def and the probe after it still take effect.
TEST(env_element, text_children_are_reported_and_skipped) {
    plugin_test_host host(doc(R"(<env name="e">stray<def var="x">1</def><varprobe name="p" vars="x"/></env>)"),
                          {"env", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_NE(host.std_err().find("env: Unexpected node type: name=#text, value=stray Path to env: /logic/init/e\n"),
              std::string::npos)
        << host.std_err();
    EXPECT_EQ(host.attribute("/logic/init/e/p", "seen"), "{x=1}");
}

// The document has no env element, so the mark comes from constructing the actor for its handler
// entry and not from evaluating anything.
TEST(env_plugin, marks_its_handler_entry_dynamic) {
    plugin_test_host host("<entry/>", {"env"});
    host.start();
    EXPECT_EQ(host.attribute("/scheduler/env", "config"), "dynamic");
}

} // namespace
} // namespace tollary::schedule::testing
