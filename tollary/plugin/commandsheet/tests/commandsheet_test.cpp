// The commandsheet filter: the control list of a playlist, and that list
// after changes of the tree beside the list worked out anew.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "child_changes.hpp"
#include "element_library/template_identifier.hpp"
#include "element_library/template_ids.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "sequencer/testing/reference_chain.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;

// Three members come out for the template `lower`: e1 and e3, whose master paths differ but end in
// the same segment, and r, which leads to lib in the library. e2 ends in `full`, and the video and
// the group have no template at all. e3 has no `sub`, so it shows what a missing field gives.
// Changing a name, title or path here changes the expected lists below.
char const* const playlist = R"(<entry>
  <scheduler><log_level>50</log_level></scheduler>
  <library><element name="lib"><entry name="master_template">/t/lower</entry>
    <entry name="data"><entry name="title">from library</entry><entry name="sub">lib sub</entry></entry></element></library>
  <playlist name="pl"><elements>
    <element name="e1"><entry name="master_template">/t/lower</entry>
      <entry name="data"><entry name="title">one</entry><entry name="sub">first</entry></entry></element>
    <element name="e2"><entry name="master_template">/t/full</entry>
      <entry name="data"><entry name="title">two</entry></entry></element>
    <video name="v"/>
    <ref name="r">/library/lib</ref>
    <group name="g"/>
    <element name="e3"><entry name="master_template">/other/path/lower</entry>
      <entry name="data"><entry name="title">three</entry></entry></element>
  </elements></playlist>
  <scratch/>
</entry>)";

// Two fields share the target Line and two share the source title. The list must keep both Line
// entries, in this order, and not merge them. It is a fragment without a root, since the callers
// wrap it in a commandsheet element.
char const* const definition = R"(<source_elements><with_template_id>lower</with_template_id></source_elements>
  <extract_fields>
    <field><source>title</source><target>Title</target></field>
    <field><source>sub</source><target>Line</target></field>
    <field><source>title</source><target>Line</target></field>
  </extract_fields>)";

// Drops each line break with the blanks after it, so expected lists can be written on one line. A
// line break inside a value would go too, so tests that care about exact text compare without it.
std::string compact(std::string const& xml) { return std::regex_replace(xml, std::regex("\n *"), ""); }

// gtest builds a new fixture for every test, so each test has its own host and tree. Within one
// test the entries put under /scratch add up, which does no harm because each call works on the
// node its own insert returned.
struct commandsheet_test : ::testing::Test {
    plugin_test_host host{playlist, {"commandsheet"}};

    void SetUp() override { host.start(); }

    // Wraps the definition in a new entry and asks a child item on that entry for its list. The
    // variable is set on the parent item, so the filter has to find it through the parent.
    std::string flatten(std::string const& body, std::string const& cuecard_path) {
        trevo::node const holder = host.insert("/scratch", "<entry><commandsheet>" + body + "</commandsheet></entry>");
        return host.with_document([&](trevo::node) {
            item const parent(host.engine(), holder, host.at(host.now()));
            // An empty path leaves the variable unset, which is not the same as setting it to an
            // empty text; the first bad definition below relies on this.
            if (!cuecard_path.empty()) parent.set_variable("cuecard_path", cuecard_path);
            item const i(parent, holder);
            return compact(i.flatten_children());
        });
    }
};

// The path given is e2, which does not match itself, and e1 before it is still listed: the path
// only says which playlist is meant, not where the list starts. For e3 the missing `sub` gives an
// empty Line entry instead of leaving the entry out.
TEST_F(commandsheet_test, lists_the_matching_entries_in_playlist_order) {
    EXPECT_EQ(
        flatten(definition, "/pl/elements/e2"),
        "<xml><entry>"
        "<element><entry name=\"data\"><entry name=\"Title\">one</entry><entry name=\"Line\">first</entry>"
        "<entry name=\"Line\">one</entry></entry></element>"
        "<element><entry name=\"data\"><entry name=\"Title\">from library</entry><entry name=\"Line\">lib sub</entry>"
        "<entry name=\"Line\">from library</entry></entry></element>"
        "<element><entry name=\"data\"><entry name=\"Title\">three</entry><entry name=\"Line\"></entry>"
        "<entry name=\"Line\">three</entry></entry></element>"
        "</entry></xml>");
    EXPECT_EQ(host.log_count("Failed to generate control list"), 0);
}

// Target names with what an attribute escapes: the list as an XML
// document of those entries writes it.
TEST_F(commandsheet_test, targets_are_written_as_the_document_writes_them) {
    // In turn: a quote, markup characters with an apostrophe, tab with LF and CR, control
    // characters, and a two-byte UTF-8 letter.
    std::string const targets[] = {"a\"b", "x&y<z>'w", "tab\tline\nret\r", "\x01\x02\x1f", "caf\xc3\xa9"};
    for (std::string const& target : targets) {
        SCOPED_TRACE(target);
        std::string const d = "<source_elements><with_template_id>lower</with_template_id></source_elements>"
                              "<extract_fields><field><source>title</source><target/></field></extract_fields>";
        trevo::node const holder = host.insert("/scratch", "<entry><commandsheet>" + d + "</commandsheet></entry>");
        std::string const listed = host.with_document([&](trevo::node) {
            // The target is set in the tree after the insert, not spliced into the XML text,
            // because a bare `<` or a control character there would not get through a parser as
            // the same text.
            tu::set_simple_text(tu::get_entry(holder, "commandsheet/extract_fields/field/target"), target);
            item const parent(host.engine(), holder, host.at(host.now()));
            parent.set_variable("cuecard_path", "/pl/elements/e1");
            return item(parent, holder).flatten_children();
        });
        // The expected text comes from pugixml's own writer, so its escaping and indentation are
        // the measure. The list is compared whole here, line breaks included.
        pugi::xml_document doc;
        pugi::xml_node entries = doc.append_child("xml").append_child("entry");
        // The titles of e1, of lib as reached through r, and of e3, in playlist order.
        for (char const* value : {"one", "from library", "three"}) {
            pugi::xml_node data = entries.append_child("element").append_child("entry");
            data.append_attribute("name") = "data";
            pugi::xml_node field = data.append_child("entry");
            field.append_attribute("name") = target.c_str();
            field.append_child(pugi::node_pcdata).set_value(value);
        }
        std::ostringstream out;
        doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration);
        EXPECT_EQ(listed, out.str());
    }
}

// A playlist of references that each name the next, the last the library
// element: each link is followed once for the list, not once more for
// every reference before it (a walk that never ended at this size).
TEST(commandsheet_references, a_chain_named_by_each_of_its_links_lists_every_link) {
    // Walking from every reference to the end of the chain would take 1 + 2 + ... + 20000 =
    // 200,010,000 steps, against about 20,000 when each link is followed once.
    int const links = 20000;
    std::string const refs = reference_chain(links, "r", "/pl/elements/", "/library/lib");
    plugin_test_host host{R"(<entry><scheduler><log_level>50</log_level></scheduler>
      <library><element name="lib"><entry name="master_template">/t/lower</entry>
        <entry name="data"><entry name="title">from library</entry></entry></element></library>
      <playlist name="pl"><elements>)" +
                              refs + R"(</elements></playlist><scratch/></entry>)",
                          {"commandsheet"}};
    host.start();
    trevo::node const holder = host.insert(
        "/scratch", "<entry><commandsheet><source_elements><with_template_id>lower</with_template_id>"
                    "</source_elements><extract_fields><field><source>title</source><target>T</target></field>"
                    "</extract_fields></commandsheet></entry>");
    // The second look builds new items over an unchanged tree, so it must give the same list
    // whatever the first look left behind.
    for (int look = 0; look < 2; ++look) {
        SCOPED_TRACE(look);
        std::string const listed = host.with_document([&](trevo::node) {
            item const parent(host.engine(), holder, host.at(host.now()));
            parent.set_variable("cuecard_path", "/pl/elements/r0");
            return compact(item(parent, holder).flatten_children());
        });
        std::string const one =
            "<element><entry name=\"data\"><entry name=\"T\">from library</entry></entry></element>";
        std::string expected = "<xml><entry>";
        // Every link ends at the same library element, and each still gets an entry of its own:
        // equal entries are not merged, so the list has 20000 of them.
        for (int k = 0; k < links; ++k) expected += one;
        EXPECT_EQ(listed, expected + "</entry></xml>");
    }
    EXPECT_EQ(host.log_count("Failed to generate control list"), 0);
}

// The field has neither source nor target, and either gap is an error once an entry matches, as
// the next test shows. Here no template is called `none`, so there is nothing to read fields from.
TEST_F(commandsheet_test, no_match_gives_an_empty_list_even_with_bad_fields) {
    EXPECT_EQ(flatten("<source_elements><with_template_id>none</with_template_id></source_elements>"
                      "<extract_fields><field/></extract_fields>",
                      "/pl/elements/e1"),
              "<xml><entry /></xml>");
}

// A failure does not leave flatten_children as an exception: the caller gets the empty list, and
// only the log tells it from a playlist without matches.
TEST_F(commandsheet_test, bad_definitions_give_the_empty_list_and_a_log_line) {
    // This and `source` are the two valid halves of a definition. The cases combine them with one
    // part missing or empty, so each message can come from one cause only.
    std::string const fields =
        "<extract_fields><field><source>title</source><target>T</target></field></extract_fields>";
    std::string const source = "<source_elements><with_template_id>lower</with_template_id></source_elements>";
    struct {
        std::string body;
        // Must not be null, as it becomes a std::string in the call of flatten. Empty means the
        // variable is not set.
        char const* cuecard_path;
        char const* details;
    } const cases[] = {
        {definition, "", "The 'cuecard_path' context variable must be specified."},
        {definition, "/pl/elements/nothing", "Could not find the first sibling of: '/pl/elements/nothing'."},
        {fields, "/pl/elements/e1", "Could not find the 'source_elements' definition."},
        {"<source_elements/>" + fields, "/pl/elements/e1",
         "A 'with_template_id' node must be specified in the 'source_elements' definition."},
        {source, "/pl/elements/e1", "Could not find the 'extract_fields' definition."},
        {source + "<extract_fields><field><target>T</target></field></extract_fields>", "/pl/elements/e1",
         "Could not find the 'source' field name in the extract_fields definition."},
        {source + "<extract_fields><field><source>title</source></field></extract_fields>", "/pl/elements/e1",
         "Could not find the 'target' field name in the extract_fields definition."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.details);
        // All cases share one host, so the log is emptied first; otherwise a line from an earlier
        // case could be taken for this one's.
        host.clear_log();
        EXPECT_EQ(flatten(c.body, c.cuecard_path), "<xml><entry /></xml>");
        EXPECT_TRUE(host.log_contains(std::string("Failed to generate control list. Details: '") + c.details +
                                      "'. Returning an empty control list.\n"))
            << host.log();
    }
}

} // namespace
} // namespace tollary::schedule::testing

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;

// Entries made from the template directly, through references to the
// library, to each other, to a reference, in a loop and to nothing; a
// video, a group and a member its handler may make composite.
char const* const changing_playlist = R"(<entry>
  <scheduler><log_level>50</log_level></scheduler>
  <library><element name="lib"><entry name="master_template">/t/lower</entry>
    <entry name="data"><entry name="title">lib</entry></entry></element></library>
  <playlist name="pl"><elements>
    <element name="e0"><entry name="master_template">/t/lower</entry><entry name="data"><entry name="title">e0</entry></entry></element>
    <element name="e1"><entry name="master_template">/t/full</entry><entry name="data"><entry name="title">e1</entry></entry></element>
    <ref name="r0">/library/lib</ref>
    <element name="e2"><entry name="master_template">/t/lower</entry><entry name="data"><entry name="title">e2</entry></entry></element>
    <video name="v"/>
    <ref name="r1">/pl/elements/e1</ref>
    <ref name="r2">/pl/elements/r0</ref>
    <ref name="l1">/pl/elements/l2</ref>
    <ref name="l2">/pl/elements/l1</ref>
    <ref name="d">/nowhere</ref>
    <group name="g"/>
    <element name="c1" instance="comp"><entry name="master_template">/t/lower</entry><entry name="data"><entry name="title">c1</entry></entry></element>
  </elements></playlist>
  <aside/>
</entry>)";

// A std::string and not a character pointer, so that paths can be built as `elements + "/e1"`.
std::string const elements = "/pl/elements";

using field_pairs = std::vector<std::pair<std::string, std::string>>;

// The fields of `definition`, and those of a second list beside it, which
// asks for one the first does not.
field_pairs const first_fields{{"title", "Title"}, {"sub", "Line"}, {"title", "Line"}};
// Both lists read title, under different targets, so a change of a title must reach both. No entry
// has a note at first, so Note starts out empty everywhere.
field_pairs const second_fields{{"note", "Note"}, {"title", "T"}};

// pugixml writes each field, so names with markup characters come out escaped. The raw format
// without a declaration lets the pieces stand inside the fragment: {"note", "Note"} gives
// `<field><source>note</source><target>Note</target></field>`.
std::string definition_of(field_pairs const& fields) {
    std::string d = "<source_elements><with_template_id>lower</with_template_id></source_elements><extract_fields>";
    for (auto const& [source, target] : fields) {
        pugi::xml_document field;
        pugi::xml_node f = field.append_child("field");
        f.append_child("source").append_child(pugi::node_pcdata).set_value(source.c_str());
        f.append_child("target").append_child(pugi::node_pcdata).set_value(target.c_str());
        std::ostringstream out;
        field.save(out, "", pugi::format_raw | pugi::format_no_declaration);
        d += out.str();
    }
    return d + "</extract_fields>";
}

// Two definitions look at the same playlist, so what is kept for one is also put to use under the
// other. Tests change the tree with `edit` and then call `expect_as_uncached`, which compares the
// filter's lists with ones built by `fresh_list`.
struct commandsheet_changes : ::testing::Test {
    plugin_test_host host{changing_playlist, {"commandsheet"}};
    trevo::node holder, second_holder;

    void SetUp() override {
        host.start();
        // The definitions live under /aside, outside the playlist, so changes of the playlist's
        // members leave them alone. The std::string is needed because two character pointers
        // cannot be added.
        holder = host.insert("/aside", std::string("<entry><commandsheet>") + definition + "</commandsheet></entry>");
        second_holder =
            host.insert("/aside", "<entry><commandsheet>" + definition_of(second_fields) + "</commandsheet></entry>");
    }

    // The list of the playlist of e0 (under the lock).
    std::string flatten(trevo::node const& of) {
        // The items are made anew for each call, so nothing carries over in them from one list to
        // the next.
        item const parent(host.engine(), of, host.at(host.now()));
        // e0 is how the filter finds the playlist, so no change in these tests may remove, move or
        // rename e0. Its template and fields may change.
        parent.set_variable("cuecard_path", elements + "/e0");
        item const i(parent, of);
        return i.flatten_children();
    }
    std::string flatten() { return flatten(holder); }
    // The list of the definition, every entry's element built anew.
    std::string fresh_list(trevo::node const& root, field_pairs const& fields = first_fields) {
        pugi::xml_document doc;
        pugi::xml_node entries = doc.append_child("xml").append_child("entry");
        // Walks the members as they stand now and reads each identifier and value from its node,
        // without going through template_ids. A member that is not a plain `element` node is taken
        // for a reference, and one that leads nowhere is skipped. At first this lists e0, r0, e2,
        // r2 and c1; r2 gets to lib by way of r0.
        for (trevo::node s = tu::get_entry(root, elements)->first_child(); s; s = s->next_sibling()) {
            trevo::node const e = s->type() == trevo::node_types::element_node && s->name() == "element"
                                      ? s
                                      : tu::follow_simple_reference(s);
            if (!e || plugin::graphic_template_identifier(e, host.logger()) != "lower") continue;
            pugi::xml_node data = entries.append_child("element").append_child("entry");
            data.append_attribute("name") = "data";
            for (auto const& [source, target] : fields) {
                pugi::xml_node field = data.append_child("entry");
                field.append_attribute("name") = target.c_str();
                // c_str() ends the value at its first NUL, so "cut\0here" becomes "cut" here, and
                // the filter's list has to agree.
                field.append_child(pugi::node_pcdata)
                    .set_value(plugin::graphic_field_value(e, source, host.logger()).c_str());
            }
        }
        std::ostringstream out;
        doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration);
        return out.str();
    }
    // The lists as the identifiers and fields kept give them, beside the
    // lists that work every one out anew.
    void expect_as_uncached(std::string const& after) {
        // All lists are made within one with_document call, so the tree is the same for the kept
        // and the fresh ones.
        host.with_document([&](trevo::node root) {
            std::string const kept = flatten();
            std::string const second = flatten(second_holder);
            // Looked up after both lists were made. The counts must be above zero, or the
            // comparison below would pass without anything having been kept.
            plugin::template_ids* const ids = plugin::acquire_template_ids(tu::get_entry(root, elements));
            EXPECT_TRUE(ids && ids->kept() > 0) << after;
            EXPECT_TRUE(ids && ids->kept_fields() > 0) << after;
            EXPECT_EQ(kept, fresh_list(root)) << after;
            EXPECT_EQ(second, fresh_list(root, second_fields)) << after;
            return 0;
        });
        // This fixture does not clear its log, so the count covers everything since the start: one
        // failure shows in every later check too.
        EXPECT_EQ(host.log_count("Failed to generate control list"), 0) << after;
    }
    // The change has its own with_document call, which ends before the lists are asked for in
    // another.
    void edit(std::function<void(trevo::node const& root)> const& f) {
        host.with_document([&](trevo::node root) {
            f(root);
            return 0;
        });
    }
    // The name and the path go into the XML text unescaped, so pass plain ones. The title equals
    // the name, which makes the entry easy to spot in a list. The node is in no tree until the
    // caller inserts it.
    static trevo::node element(trevo::node const& root, std::string const& name, std::string const& master) {
        return tu::xml_to_element(root->get_document(), "<element name=\"" + name +
                                                            "\"><entry name=\"master_template\">" + master +
                                                            "</entry><entry name=\"data\"><entry name=\"title\">" +
                                                            name + "</entry></entry></element>");
    }
};

TEST_F(commandsheet_changes, the_list_follows_what_the_entries_and_their_references_become) {
    // Needed before the first change: it fills what is kept, so the steps start from results that
    // can go stale.
    expect_as_uncached("at first");
    // The lambdas capture by value because they are stored in `steps` and run after these
    // arguments are gone.
    auto retemplate = [](std::string path, std::string to) {
        return
            [=](trevo::node const& root) { tu::set_simple_text(tu::get_entry(root, path + "/master_template"), to); };
    };
    // Sets the text at the path itself, so it serves for a reference's target and for a field's
    // value alike.
    auto repoint = [](std::string path, std::string to) {
        return [=](trevo::node const& root) { tu::set_simple_text(tu::get_entry(root, path), to); };
    };
    struct step {
        char const* what;
        std::function<void(trevo::node const&)> change;
    };
    // The order matters, as each step works on the tree the earlier ones left. For example, e1
    // turning `lower` brings in e1 and r1; lib turning `full` drops r0 and r2; r1 repointed to lib
    // then drops out as well, and all three return when lib is turned back.
    std::vector<step> const steps{
        {"an entry a reference leads to retemplated", retemplate(elements + "/e1", "/t/lower")},
        {"the library element two references lead to retemplated", retemplate("/library/lib", "/t/full")},
        {"a reference repointed to the library", repoint(elements + "/r1", "/library/lib")},
        {"a matching entry's field changed", repoint(elements + "/e2/data/title", "changed")},
        {"the loop broken", repoint(elements + "/l2", elements + "/e0")},
        {"a dangling reference now to an entry", repoint(elements + "/d", elements + "/e2")},
        {"the field of the entry it leads to changed", repoint(elements + "/e2/data/title", "changed again")},
        {"a field given markup and controls", repoint(elements + "/e0/data/title", "a&b<c>\"d'e\x01f\x1fg\th\ni\rj")},
        {"a field cut by a NUL", repoint(elements + "/e0/data/title", std::string("cut\0here", 8))},
        {"a field the second list asks for made",
         [](trevo::node const& root) {
             // Only the second list reads note, so the first stays as it was. A null second
             // argument to insert_before puts the node last.
             tu::get_entry(root, elements + "/e2/data")
                 ->insert_before(tu::xml_to_element(root->get_document(), R"(<entry name="note">a note</entry>)"),
                                 trevo::node());
         }},
        {"a handler makes a member composite",
         [](trevo::node const& root) {
             // c1 names `comp` as its instance. Neither c1 nor the playlist is touched, yet a list
             // must change.
             tu::get_entry(root, "/scheduler")
                 ->insert_before(tu::xml_to_element(root->get_document(), R"(<entry name="comp" type="composite"/>)"),
                                 trevo::node());
         }},
        {"an entry inserted",
         [](trevo::node const& root) {
             tu::get_entry(root, elements)
                 ->insert_before(element(root, "n", "/t/lower"), tu::get_entry(root, elements + "/v"));
         }},
        {"an entry moved to the end",
         [](trevo::node const& root) {
             // The node is still in the tree: insert_before moves it, with no removal first. The
             // same entries must then come out in a new order.
             tu::get_entry(root, elements)->insert_before(tu::get_entry(root, elements + "/e2"), trevo::node());
         }},
        {"the entry two references lead to renamed",
         [](trevo::node const& root) { tu::get_entry(root, elements + "/e2")->set_attribute("name", "x2"); }},
        {"the library element retemplated back", retemplate("/library/lib", "/t/lower")},
        {"the library element's field changed", repoint("/library/lib/data/title", "lib changed")},
        {"the library element removed",
         [](trevo::node const& root) {
             // r0, r1 and r2 all lead to lib by now, so three entries go although no member of the
             // playlist was changed.
             tu::get_entry(root, "/library")->remove_child(tu::get_entry(root, "/library/lib"));
         }},
        {"another of its name made, from the template",
         [](trevo::node const& root) {
             // A different node at the same path: the references' texts are unchanged, yet they
             // must lead to the new element.
             tu::get_entry(root, "/library")->insert_before(element(root, "lib", "/t/lower"), trevo::node());
         }},
        {"an entry removed",
         [](trevo::node const& root) {
             tu::get_entry(root, elements)->remove_child(tu::get_entry(root, elements + "/e1"));
         }},
        {"an entry moved out, retemplated there and moved back",
         [](trevo::node const& root) {
             // The handle stays good through both moves. The template changes while the entry is
             // outside the playlist, so an identifier kept from before the move would be wrong
             // once it is back.
             trevo::node const e = tu::get_entry(root, elements + "/n");
             tu::get_entry(root, "/aside")->insert_before(e, trevo::node());
             tu::set_simple_text(tu::get_entry(e, "master_template"), "/t/full");
             tu::get_entry(root, elements)->insert_before(e, trevo::node());
         }},
        {"a reference now to that entry", repoint(elements + "/r1", elements + "/n")},
        {"the entry replaced by another of its name, from the template",
         [](trevo::node const& root) {
             // Removal and replacement happen in one edit, so no list is made in between. The new
             // node is `lower` where the old was `full`, which brings in both n and r1, which
             // names it by path.
             trevo::node const p = tu::get_entry(root, elements);
             p->remove_child(tu::get_entry(root, elements + "/n"));
             p->insert_before(element(root, "n", "/t/lower"), trevo::node());
         }},
    };
    // The lists are joined because some steps change only one of them, such as the note that only
    // the second reads.
    auto both = [&] { return host.with_document([&](trevo::node) { return flatten() + flatten(second_holder); }); };
    std::string before = both();
    for (auto const& s : steps) {
        edit(s.change);
        expect_as_uncached(s.what);
        // Each step changes a list: what was kept had to follow.
        std::string const now = both();
        EXPECT_NE(now, before) << s.what;
        before = now;
    }
}

TEST_F(commandsheet_changes, a_run_of_changes_gives_the_uncached_list) {
    // A fixed seed makes a failing round come back on the next run. The distribution's results may
    // differ between standard libraries.
    std::mt19937 random(20270103);
    // Gives 0 to n - 1, so pick(3) is 0, 1 or 2. n must not be 0, as n - 1 would wrap to the
    // largest value; callers check lists that can be empty, while `graphics` has at least e0.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    // Two of the three end in `lower`, so a retemplating can change the path and leave the
    // identifier as it was.
    char const* const templates[] = {"/t/lower", "/t/full", "/other/lower"};
    int made = 0;
    expect_as_uncached("at first");
    // Stops at the first failing round, since later ones would go on from the same state and bury
    // its message.
    for (int round = 0; round < 60 && !HasFailure(); ++round) {
        std::string what;
        edit([&](trevo::node const& root) {
            trevo::node const p = tu::get_entry(root, elements);
            // e0 names the playlist: it stays.
            std::vector<trevo::node> children, graphics, refs;
            for (trevo::node c = p->first_child(); c; c = c->next_sibling()) {
                // The member lists are gathered anew each round because earlier rounds changed
                // them. e0 is kept out of `children` only; as one of `graphics` it can still get a
                // new template or field.
                if (c->type() != trevo::node_types::element_node) continue;
                if (c->get_attribute("name") != "e0") children.push_back(c);
                if (c->name() == "element") graphics.push_back(c);
                if (c->name() == "ref") refs.push_back(c);
            }
            // 0 retemplates an entry, 1 the library element, 2 repoints a reference, 3 to 6 change
            // the members, 7 and 8 set title or note. A kind that finds nothing to work on changes
            // nothing, and the lists are compared all the same.
            std::size_t const kind = pick(9);
            switch (kind) {
            case 7:
            case 8: {
                // A field of an entry or of the library element, or the
                // field only the second list asks for.
                trevo::node const e =
                    pick(4) == 0 ? tu::get_entry(root, "/library/lib") : graphics[pick(graphics.size())];
                if (!e) break;
                std::string const field = kind == 7 ? "title" : "note";
                what = "field " + field + " of " + tu::path(e);
                trevo::node const data = tu::acquire_child_element(e, "data");
                trevo::node f = tu::get_entry(data, field);
                // No entry has a note at first, so the field is made when missing and filled
                // below.
                if (!f) {
                    f = tu::xml_to_element(root->get_document(), "<entry name=\"" + field + "\"/>");
                    data->insert_before(f, trevo::node());
                }
                // The round number makes the value new each time, so a kept older value cannot
                // match by chance.
                tu::set_simple_text(f, "v" + std::to_string(round));
                break;
            }
            case 0:
                what = "retemplated";
                tu::set_simple_text(tu::get_entry(graphics[pick(graphics.size())], "master_template"),
                                    templates[pick(3)]);
                break;
            case 1:
                what = "library retemplated";
                if (trevo::node l = tu::get_entry(root, "/library/lib"))
                    tu::set_simple_text(tu::get_entry(l, "master_template"), templates[pick(3)]);
                break;
            case 2: {
                if (refs.empty() || children.empty()) break;
                // Not to the group: a group in a playlist has no template,
                // and that error passes the filter.
                trevo::node const target = children[pick(children.size())];
                if (target->name() == "group") break;
                // The target may be a reference, even the very one being repointed, so loops arise
                // here, including a reference that names itself.
                std::string const to = pick(3) == 0 ? "/library/lib" : tu::path(target);
                what = "a reference now to " + to;
                tu::set_simple_text(refs[pick(refs.size())], to);
                break;
            }
            case 3:
            case 4:
            case 5:
            case 6:
                // Kinds 3 to 6 become 0 to 3 for change_a_child. Where it needs a new member, the
                // callback makes a reference to the library one time in three, else an element
                // with a random template.
                what = trevo::testing::change_a_child(
                    p, children, kind - 3, pick,
                    [&](std::string const& name) {
                        return pick(3) == 0 ? tu::xml_to_element(root->get_document(),
                                                                 "<ref name=\"" + name + "\">/library/lib</ref>")
                                            : element(root, name, templates[pick(3)]);
                    },
                    made);
                break;
            }
        });
        expect_as_uncached("round " + std::to_string(round) + " " + what);
    }
}

} // namespace
} // namespace tollary::schedule::testing
