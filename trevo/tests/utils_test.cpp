/*
 * Checks two things the utils code does: picking fields of a record by rules, and making urn:uuid
 * identifiers. For fields, a record element is built from a text, a rule is applied to a
 * valid_subset over it, and either the selected entry or the exception's message is compared. The
 * identifiers are checked for their shape by one helper, the name-based ones also against known
 * values, and acquire_atom_id for writing its attribute once.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tree_test_support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/utils.hpp"

namespace {

using namespace trevo_test;
namespace treeutil = tollary::trevo::treeutil;
namespace utils = tollary::trevo::utils;
using utils::optional;
using utils::raw;
using utils::required;
using utils::rule;
using utils::uinteger;
using utils::uri;

// A record element "rec" whose entry "field" holds `text` (no entry at all
// when `text` is null; an entry without text when it is empty).
struct record : tree {
    node rec = element("rec", root);
    explicit record(char const* text) {
        // Null and "" are different states: null leaves rec without the entry, "" creates the
        // entry but puts no text into it. Optional rules tell the two apart.
        if (!text) return;
        node field = treeutil::acquire_entry(rec, "field");
        // this-> is needed because the parameter hides the member function of the same name.
        if (*text) this->text(text, field);
    }
};

// ---------------------------------------------------------------------------
// One rule on one field text

enum class outcome { selected, selected_null, missing, mismatch };

struct field_case {
    std::string name;
    char const* text;
    std::function<void(utils::valid_subset&)> apply;
    outcome expected;
    std::string message;
    friend void PrintTo(field_case const& c, std::ostream* os) { *os << c.name; }
};

class field_rules : public testing::TestWithParam<field_case> {};

TEST_P(field_rules, select_or_name_the_field) {
    auto const& c = GetParam();
    record r(c.text);
    utils::valid_subset subset(r.rec);
    try {
        c.apply(subset);
        // Getting here means that the rule did not throw, so a row that expects a failure is
        // reported at this line.
        ASSERT_TRUE(c.expected == outcome::selected || c.expected == outcome::selected_null);
        ASSERT_EQ(subset.get().size(), 1u);
        // An absent optional field still takes a place in the list, filled with null, which keeps
        // later fields at the index of their rule.
        if (c.expected == outcome::selected)
            EXPECT_EQ(subset.get()[0], treeutil::get_entry(r.rec, "field"));
        else
            EXPECT_FALSE(subset.get()[0]);
    } catch (utils::missing_required_field const& e) {
        EXPECT_EQ(c.expected, outcome::missing);
        EXPECT_EQ(std::string(e.what()), c.message);
        EXPECT_TRUE(subset.get().empty());
    } catch (utils::type_mismatch const& e) {
        EXPECT_EQ(c.expected, outcome::mismatch);
        EXPECT_EQ(std::string(e.what()), c.message);
        EXPECT_TRUE(subset.get().empty());
    }
}

template <class V, class P>
std::function<void(utils::valid_subset&)> apply(std::string source = "field") {
    // The source is captured by value because the returned function runs later, when the table row
    // is tested.
    return [source](utils::valid_subset& s) { s(rule<V, P>(source)); };
}

std::string const positive = "Type mismatch while reading field, expecting data of type 'Positive Integer'.";
std::string const a_uri = "Type mismatch while reading field, expecting data of type 'Uniform Resource Identifier'.";

// Optional excuses a missing value but not a wrong one: "7 " and the mailto address fail even
// there. A field without text counts as missing for a required rule, while an optional one selects
// the entry, even as uinteger, where an empty text is no number. Integers may carry a sign, "-0"
// passes and "-5" does not, and the range ends at 2147483647, so 2147483648 is a mismatch. A uri
// needs a host part after its scheme.
INSTANTIATE_TEST_SUITE_P(
    valid_subset, field_rules,
    testing::Values(
        field_case{"raw_required_any_text", "anything at all", apply<raw, required>(), outcome::selected, ""},
        field_case{"raw_required_absent", nullptr, apply<raw, required>(), outcome::missing,
                   "Missing required field: field"},
        field_case{"raw_required_without_text", "", apply<raw, required>(), outcome::missing,
                   "Missing required field: field"},
        field_case{"raw_optional_without_text_selects_the_entry", "", apply<raw, optional>(), outcome::selected, ""},
        field_case{"raw_optional_absent_selects_null", nullptr, apply<raw, optional>(), outcome::selected_null, ""},
        field_case{"uri_with_scheme_and_host", "http://host/path", apply<uri, required>(), outcome::selected, ""},
        field_case{"uri_without_scheme", "host/path", apply<uri, required>(), outcome::mismatch, a_uri},
        field_case{"uri_without_authority", "mailto:someone@host", apply<uri, optional>(), outcome::mismatch, a_uri},
        field_case{"uri_optional_absent", nullptr, apply<uri, optional>(), outcome::selected_null, ""},
        field_case{"uri_required_absent", nullptr, apply<uri, required>(), outcome::missing,
                   "Missing required field: field"},
        field_case{"uinteger_plain", "12", apply<uinteger, required>(), outcome::selected, ""},
        field_case{"uinteger_plus_sign", "+7", apply<uinteger, required>(), outcome::selected, ""},
        field_case{"uinteger_minus_zero", "-0", apply<uinteger, required>(), outcome::selected, ""},
        field_case{"uinteger_largest", "2147483647", apply<uinteger, optional>(), outcome::selected, ""},
        field_case{"uinteger_negative", "-5", apply<uinteger, required>(), outcome::mismatch, positive},
        field_case{"uinteger_too_large", "2147483648", apply<uinteger, required>(), outcome::mismatch, positive},
        field_case{"uinteger_leading_blank", " 7", apply<uinteger, required>(), outcome::mismatch, positive},
        field_case{"uinteger_trailing_blank", "7 ", apply<uinteger, optional>(), outcome::mismatch, positive},
        field_case{"uinteger_exponent", "1e3", apply<uinteger, required>(), outcome::mismatch, positive},
        field_case{"uinteger_sign_only", "+", apply<uinteger, required>(), outcome::mismatch, positive},
        field_case{"uinteger_optional_without_text", "", apply<uinteger, optional>(), outcome::selected, ""}),
    [](auto const& info) { return info.param.name; });

TEST(valid_subset, selects_fields_in_rule_order) {
    tree t;
    node rec = t.element("rec", t.root);
    treeutil::set_simple_text(treeutil::acquire_entry(rec, "url"), "https://example.net/feed");
    treeutil::set_simple_text(treeutil::acquire_entry(rec, "count"), "12");
    treeutil::set_simple_text(treeutil::acquire_entry(rec, "deep/value"), "x");

    utils::valid_subset subset(rec);
    // Each application hands on something that takes the next rule, so rules can be chained, and
    // the list has one place for each of the four. "note" is not in rec, so index 2 is null and
    // deep/value is found at 3.
    auto const& selected =
        subset(rule<uri, required>("url"))(rule<uinteger, optional>("count"))(rule<raw, optional>("note"))(
                  rule<raw, required>("deep/value"))
            .get();
    ASSERT_EQ(selected.size(), 4u);
    EXPECT_EQ(selected[0], treeutil::get_entry(rec, "url"));
    EXPECT_EQ(selected[1], treeutil::get_entry(rec, "count"));
    EXPECT_FALSE(selected[2]);
    EXPECT_EQ(selected[3], treeutil::get_entry(rec, "deep/value"));
    EXPECT_EQ(subset(), selected);

    // A failing rule keeps what was selected before it.
    EXPECT_THROW(subset(rule<uinteger, required>("url")), utils::type_mismatch);
    EXPECT_EQ(subset.get().size(), 4u);

    utils::valid_subset copy(subset);
    EXPECT_EQ(copy.get(), subset.get());
}

TEST(valid_subset, errors_are_tree_errors) {
    tree t;
    node rec = t.element("rec", t.root);
    utils::valid_subset subset(rec);
    try {
        subset(rule<raw, required>("a/b"));
        FAIL() << "no exception";
    } catch (trevo_error const& e) {
        // Catching the base type shows that callers can handle field errors as tree errors, and
        // the text names the whole path, not its last part.
        EXPECT_STREQ(e.what(), "Missing required field: a/b");
    }
}

// ---------------------------------------------------------------------------
// Identifiers

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "urn:uuid:" and 8-4-4-4-12 lower-case digits with the version digit `version`.
void expect_identifier(std::string const& id, char version) {
    // Nine characters of prefix and 36 of uuid make 45. The length is asserted first because the
    // checks below index the string at fixed places.
    ASSERT_EQ(id.size(), 45u) << id;
    EXPECT_EQ(id.substr(0, 9), "urn:uuid:");
    for (std::size_t i = 9; i < id.size(); ++i) {
        // The hyphens of a uuid stand at 8, 13, 18 and 23; behind the prefix that is 17, 22, 27
        // and 32.
        if (i == 17 || i == 22 || i == 27 || i == 32)
            EXPECT_EQ(id[i], '-') << id;
        else
            EXPECT_TRUE(is_lower_hex(id[i])) << id;
    }
    // In the same way the version digit at 14 lands on 23 and the variant digit at 19 on 28.
    EXPECT_EQ(id[23], version) << id;
    EXPECT_NE(std::string("89ab").find(id[28]), std::string::npos) << id; // RFC 4122 variant
}

TEST(identifiers, random_ones_are_version_4_and_differ) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string const id = utils::generate_uuid_urn();
        expect_identifier(id, '4');
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

struct name_case {
    std::string ns;
    std::string name;
    std::string expected;
    friend void PrintTo(name_case const& c, std::ostream* os) { *os << c.ns << " / " << c.name; }
};

class name_based : public testing::TestWithParam<name_case> {};

// Expected values are those of the standard algorithm (RFC 4122 section
// 4.3, as Python's uuid.uuid5 computes it).
TEST_P(name_based, match_the_standard_version_5_values) {
    auto const& c = GetParam();
    std::string const id = utils::generate_uuid_urn_by_salting_string_with_other_uuid(c.ns, c.name);
    EXPECT_EQ(id, "urn:uuid:" + c.expected);
    expect_identifier(id, '5');
}

// The second, third and fourth rows name the same namespace: with hyphens, in braces and upper
// case, and without hyphens. They must give the same identifier, because the hash is taken over
// the namespace's 16 bytes and not its spelling. The name goes in as its UTF-8 bytes, and an empty
// name is accepted.
INSTANTIATE_TEST_SUITE_P(
    identifiers, name_based,
    testing::Values(
        name_case{"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org", "886313e1-3b8a-5372-9b90-0c9aee199e5d"},
        name_case{"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "www.example.com", "2ed6657d-e927-568b-95e1-2665a8aea6a2"},
        name_case{"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", "www.example.com",
                  "2ed6657d-e927-568b-95e1-2665a8aea6a2"},
        name_case{"6ba7b8109dad11d180b400c04fd430c8", "www.example.com", "2ed6657d-e927-568b-95e1-2665a8aea6a2"},
        name_case{"6ba7b811-9dad-11d1-80b4-00c04fd430c8", "http://example.com/",
                  "0a300ee9-f9e4-5697-a51a-efc7fafaba67"},
        name_case{"6ba7b812-9dad-11d1-80b4-00c04fd430c8", "", "0a68eb57-c88a-5f34-9e9d-27f85e68af4f"},
        name_case{"6ba7b814-9dad-11d1-80b4-00c04fd430c8", "h\xc3\xa9llo w\xc3\xb6rld",
                  "b18b9648-59a1-5728-93f1-d54ac1856931"},
        name_case{"0f3c2b6e-9a41-4d7b-8e2f-5c1a6b9d3e70", "/config/profiles",
                  "75ca76d0-a469-5a85-b034-ae0d71aec397"}));

TEST(identifiers, a_namespace_that_is_no_uuid_is_refused) {
    // The last string is a valid uuid behind "urn:uuid:", the form generate_uuid_urn returns, so
    // its results cannot be passed as a namespace without taking the prefix off. The third is one
    // digit short.
    for (std::string bad :
         {"", "not a uuid", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8"}) {
        try {
            utils::generate_uuid_urn_by_salting_string_with_other_uuid(bad, "name");
            ADD_FAILURE() << "accepted: " << bad;
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "invalid uuid string") << bad;
        }
    }
}

TEST(identifiers, atom_id_is_created_once) {
    tree t;
    node entry = t.element("entry", t.root);
    std::vector<std::string> log;
    recorder watch(log, "doc", true);
    // Listening during both calls shows that the second one writes nothing: one attribute change
    // is logged.
    t.doc->add_document_listener(&watch);
    std::string const first = utils::acquire_atom_id(entry);
    std::string const second = utils::acquire_atom_id(entry);
    // Taken off before the recorder goes, since it is destroyed before the tree.
    t.doc->remove_document_listener(&watch);
    expect_identifier(first, '4');
    EXPECT_EQ(second, first);
    EXPECT_EQ(entry->get_attribute("atomid"), first);
    EXPECT_EQ(log, (std::vector<std::string>{"doc: attr entry atomid ->" + first}));

    node kept = t.element("kept", t.root);
    // Not a real uuid: a value that is already there is returned without being checked.
    kept->set_attribute("atomid", "urn:uuid:given");
    EXPECT_EQ(utils::acquire_atom_id(kept), "urn:uuid:given");
}

} // namespace
