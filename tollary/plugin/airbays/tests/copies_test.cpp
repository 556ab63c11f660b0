// Private copies for arm_copy: which referenced elements are copied, where
// the copies go and how the references are rewritten.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "airbays/copy_slot.hpp"
#include "locked_xml_document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::airbays {
namespace {

namespace tu = trevo::treeutil;

std::string const source = R"(<entry><src>
  <element name="plain" t="1"><field name="f">x</field></element>
  <element name="A"><ref name="toB">/src/B</ref></element>
  <element name="B"><ref name="toC">/src/C</ref></element>
  <element name="C" title="c"/>
  <element name="twice"><ref name="r1">/src/C</ref><ref name="r2">/src/C</ref></element>
  <element name="dangling"><ref name="r">/src/none</ref></element>
  <element name="X"><ref name="toY">/src/Y</ref></element>
  <element name="Y"><ref name="toX">/src/X</ref></element>
  <element name="viaref"><ref name="r">/src/hop</ref></element>
  <ref name="hop">/src/C</ref>
  <element name="rel"><ref name="r">../../C</ref><ref name="h">../../hop</ref></element>
</src><area name="area"/></entry>)";

// "copy_1=B,copy_2=C": each copy entry with the entry name of its copy.
std::string copies_of(trevo::node const& container) {
    std::string out;
    for (trevo::node_impl* e = container->first_child(); e; e = e->next_sibling()) {
        if (!out.empty()) out += ",";
        out += e->get_entry_name() + "=";
        if (trevo::node_impl* c = e->first_child()) out += c->get_entry_name();
        if (e->number_of_children() != 1) out += "(" + std::to_string(e->number_of_children()) + ")";
    }
    return out;
}

// The text of the `ref` children of the node, relative to the container
// ("@copy_1/B") where they point into it.
std::string refs_of(trevo::node const& n, trevo::node const& container) {
    std::string const base = tu::path(container) + "/";
    std::string out;
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling()) {
        if (c->name() != "ref") continue;
        std::string text = tu::simple_flatten(trevo::node(c));
        if (text.rfind(base, 0) == 0) text = "@" + text.substr(base.size());
        if (!out.empty()) out += ",";
        out += c->get_entry_name() + "=" + text;
    }
    return out;
}

struct copy_case {
    char const* name;
    char const* element;
    char const* copies;                  // copy entries of the container
    char const* refs;                    // references of the private copy
    std::vector<char const*> copy_refs;  // references of each copy, in order
};

class private_copies : public ::testing::TestWithParam<copy_case> {};

TEST_P(private_copies, copy_the_referenced_elements_and_point_at_them) {
    trevo_test::test_document d(source);
    trevo::node const element = d.at(std::string("/src/") + GetParam().element);
    copy_slot const made = make_copy_slot(element, d.at("/area"), "A");

    EXPECT_EQ(made.container->parent(), d.at("/area").get());
    EXPECT_EQ(made.copy->parent(), nullptr);
    EXPECT_EQ(copies_of(made.container), GetParam().copies);
    EXPECT_EQ(refs_of(made.copy, made.container), GetParam().refs);
    std::size_t i = 0;
    for (trevo::node_impl* e = made.container->first_child(); e; e = e->next_sibling(), ++i) {
        ASSERT_LT(i, GetParam().copy_refs.size());
        EXPECT_EQ(refs_of(trevo::node(e->first_child()), made.container), GetParam().copy_refs[i]) << i;
    }
    EXPECT_EQ(i, GetParam().copy_refs.size());

    // Every rewritten reference resolves to a copy in the container.
    for (trevo::node_impl* c = made.copy->first_child(); c; c = c->next_sibling()) {
        if (c->name() != "ref") continue;
        std::string const text = tu::simple_flatten(trevo::node(c));
        if (text.rfind(tu::path(made.container), 0) != 0) continue;
        trevo::node const target = tu::get_entry(d.doc.as_node(), text);
        ASSERT_TRUE(target) << text;
        EXPECT_EQ(target->parent()->parent(), made.container.get()) << text;
    }
    // The original is untouched.
    EXPECT_EQ(element->get_attribute("channel"), "");
}

INSTANTIATE_TEST_SUITE_P(
    cases, private_copies,
    ::testing::Values(
        copy_case{"no_refs", "plain", "", "", {}},
        copy_case{"chain", "A", "copy_1=B,copy_2=C", "toB=@copy_1/B", {"toC=@copy_2/C", ""}},
        copy_case{"two_refs_to_one", "twice", "copy_1=C,copy_2=C", "r1=@copy_1/C,r2=@copy_1/C", {"", ""}},
        copy_case{"dangling", "dangling", "", "r=/src/none", {}},
        copy_case{"cycle", "X", "copy_1=Y,copy_2=X", "toY=@copy_1/Y", {"toX=@copy_2/X", "toY=@copy_1/Y"}},
        // The second reference is collected (its own target copied), not
        // copied itself: the first keeps pointing at it.
        copy_case{"ref_to_ref", "viaref", "copy_1=C", "r=/src/hop", {""}},
        // Followed where the original stands; one that stays pointing at the
        // document is made absolute, since the copy lives elsewhere.
        copy_case{"relative", "rel", "copy_1=C,copy_2=C", "r=@copy_1/C,h=/src/hop", {"", ""}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(private_copies, the_copy_carries_the_slot_attributes_and_the_channel_name) {
    trevo_test::test_document d(source);
    copy_slot const made = make_copy_slot(d.at("/src/plain"), d.at("/area"), "B");
    EXPECT_EQ(made.copy->name(), "element");
    EXPECT_EQ(made.copy->get_entry_name(), "B");
    EXPECT_EQ(made.copy->get_attribute("channel"), "B");
    EXPECT_EQ(made.copy->get_attribute("plexo_program"), "B");
    EXPECT_EQ(made.copy->get_attribute("loaded"), "");
    EXPECT_EQ(made.copy->get_attribute("t"), "1");
    EXPECT_EQ(tu::simple_flatten(tu::get_entry(made.copy, "f")), "x");
}

TEST(private_copies, containers_of_one_channel_stay_apart) {
    trevo_test::test_document d(source);
    copy_slot const first = make_copy_slot(d.at("/src/A"), d.at("/area"), "A");
    copy_slot const second = make_copy_slot(d.at("/src/A"), d.at("/area"), "A");
    EXPECT_NE(tu::path(first.container), tu::path(second.container));
    EXPECT_EQ(tu::follow_simple_reference(tu::get_entry(first.copy, "toB"))->parent()->parent(),
              first.container.get());
    EXPECT_EQ(tu::follow_simple_reference(tu::get_entry(second.copy, "toB"))->parent()->parent(),
              second.container.get());
}

} // namespace
} // namespace tollary::plugin::airbays
