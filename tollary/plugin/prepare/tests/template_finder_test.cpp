/*
 * Checks how an element is resolved to its leaf templates, using one small XML document held in
 * SHOW. The fixture follows the finder's two steps: prepare searches and stores the result for a
 * pair of element and show, then find_templates looks it up by the same pair. An element with a
 * master template is the exception, as it is answered without a stored result. Other tests call
 * the search directly to see the errors that the finder turns into an empty collection, and build
 * a scene_info_collection by hand to check its queries.
 */
#include "prepare/template_finder.hpp"

#include <gtest/gtest.h>

#include "prepare/errors.hpp"
#include "log_levels.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "sequencer/text_access.hpp"

using namespace tollary::plugin::prepare;
using tollary::plugin::testing::memory_logger;
using tollary::plugin::testing::test_document;
namespace trevo = tollary::trevo;

namespace {

// Under /lib, t1 and t2 have a plexo child, bad has none and so fails as a leaf, and composite
// only lists other names. /m reaches /lib/t1 in two hops, through the ref in its layers and the
// ref in the selector of /s. Elements such as both and path name two different templates, so the
// answer shows which way of naming was taken.
std::string const SHOW = R"(<entry>)"
    R"(<entry name="lib"><entry name="t1"><entry name="plexo"/><entry name="data">)"
    R"(<entry name="title">T</entry><entry name="shared">1</entry></entry></entry>)"
    R"(<entry name="t2"><entry name="plexo"><entry name="load">scene</entry></entry><entry name="data">)"
    R"(<entry name="shared">2</entry></entry></entry><entry name="bad"/>)"
    R"(<entry name="composite"><entry name="plexo"><entry name="layer">t1,,none, t2,elem</entry></entry></entry></entry>)"
    R"(<entry name="s"><selector><ref>/lib/t1</ref></selector></entry>)"
    R"(<entry name="m"><entry name="layers"><ref>/s</ref></entry></entry>)"
    R"(<entry name="show"><entry name="t1"><entry name="plexo"/></entry><entry name="t2"><entry name="plexo"/></entry>)"
    R"(<entry name="elements"><entry name="elem"><entry name="plexo"/></entry>)"
    R"(<entry name="lt"><entry name="plexo"/></entry>)"
    R"(<entry name="both"><entry name="master_template">/m</entry><entry name="templates"><t>/lib/t2</t></entry></entry>)"
    R"(<entry name="list"><entry name="templates"><t>/lib/t1</t><t>/lib/t2</t></entry></entry>)"
    R"(<entry name="broken"><entry name="templates"><t>/lib/t1</t><t>/lib/none</t></entry></entry>)"
    R"(<entry name="external"><ref name="templates">/nowhere/list</ref><entry name="template">lt</entry></entry>)"
    R"(<entry name="path"><entry name="template_path">/lib/t2</entry><entry name="template">lt</entry></entry>)"
    R"(<entry name="legacy"><entry name="template">lt</entry></entry>)"
    R"(<entry name="blank"><entry name="template"/></entry>)"
    R"(<entry name="nothing"/>)"
    R"(<entry name="comp"><entry name="templates"><t>/lib/composite</t></entry></entry>)"
    R"(<entry name="invalid"><entry name="templates"><t>/lib/bad</t></entry></entry>)"
    R"(</entry></entry></entry>)";

// ctx is built from log.logger, so log has to be declared before it. Members are destroyed in
// reverse order, which also ends the context before the logger's owner goes.
struct finder_fixture : ::testing::Test {
    test_document d{SHOW};
    memory_logger log;
    kerrow::scoped_logger_context ctx{log.logger};
    template_finder finder;

    trevo::node show() const { return d.at("/show"); }
    trevo::node element(std::string const& name) const { return d.at("/show/elements/" + name); }
    std::vector<std::string> paths(scene_info_collection_ptr const& c) const {
        std::vector<std::string> result;
        for (auto const& t : c->templates()) result.push_back(t->path());
        return result;
    }
    // prepare has to come first: for a templates list, find_templates gives an empty collection
    // when nothing is stored for the pair. Without a show, s is a null node, and both calls get
    // the same one so that the keys match.
    std::vector<std::string> found(std::string const& name, bool with_show = true) {
        auto e = element(name);
        auto s = with_show ? show() : trevo::node();
        finder.prepare({}, e, s);
        return paths(finder.find_templates({}, e, s));
    }
};

using strings = std::vector<std::string>;

} // namespace

TEST_F(finder_fixture, the_ways_of_naming_templates) {
    // The rows also fix the precedence. For both, the master template's /lib/t1 wins over /lib/t2;
    // for path, template_path wins over template. external stays empty although its template lt
    // exists, since the unresolvable templates ref already settles the matter. broken loses the
    // valid /lib/t1 too, because one missing template empties the whole result.
    struct row {
        char const* element;
        strings expected;
    } rows[] = {
        {"both", {"/lib/t1"}},
        {"list", {"/lib/t1", "/lib/t2"}},
        {"broken", {}},
        {"external", {}},
        {"path", {"/lib/t2"}},
        {"legacy", {"/show/elements/lt"}},
        {"blank", {}},
        {"nothing", {}},
        // Two commas give no empty piece; " t2" is looked up with its blank;
        // "elem" is found under "elements".
        {"comp", {"/show/t1", "/show/elements/elem"}},
        {"invalid", {}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.element);
        EXPECT_EQ(found(r.element), r.expected);
    }
    // By now the log holds the output of the whole table, so the lines below are looked for
    // without regard to the row that wrote them.
    auto text = log.text();
    for (auto const& [level, line] : std::vector<std::pair<int, std::string>>{
             {85, "Assuming /show/elements/list is an QOR element.\n"},
             {85, "Assuming list is an QOR element.\n"},
             {85, "Element has a modern Quenby style 'templates' list.\n"},
             {85, "Element has a modern Quenby style 'templates' list with ref to an external template list with path "
                  "'/nowhere/list'.\n"},
             {85, "Legacy 'template' of element indicates relative template lt\n"},
             {85, "Template /lib/composite is a legacy intermediate template listing t1,,none, t2,elem as leaf templates.\n"},
             {85, "Leaf template none is missing.  Looked for it relative to /show.\n"},
             {85, "Leaf template  t2 is missing.  Looked for it relative to /show.\n"},
             {85, "Found leaf template/show/t1 by looking up t1\n"},
             {85, "Found leaf template/show/elements/elem by looking up elem\n"},
             {85, "Template /lib/t1 is a valid leaf template.\n"},
             {85, "/lib/bad is not a valid a leaf template.\n"},
             {85, "Template from master template: /m scene_info:/lib/t1 is a valid leaf template.\n"},
         }) {
        EXPECT_EQ(level_of(log, line), level) << line;
    }
    // The legacy entry of "external" is never read.
    EXPECT_EQ(text.find("relative template lt\n"), text.rfind("relative template lt\n"));
}

TEST_F(finder_fixture, the_master_template_caches_nothing_and_a_change_misses_the_cache) {
    auto both = element("both");
    finder.prepare({}, both, show());
    // The master template's answer comes without the cache: a changed
    // element still finds it.
    tollary::schedule::set_string(both, "note", "changed");
    EXPECT_EQ(paths(finder.find_templates({}, both, show())), strings{"/lib/t1"});

    auto list = element("list");
    finder.prepare({}, list, show());
    // Taken before the change further down, these snapshots keep standing for the content that
    // prepare saw, so they can reach the stored result again at the end.
    auto element_snapshot = list->create_snapshot();
    auto show_snapshot = show()->create_snapshot();
    auto cached = finder.find_templates({}, element_snapshot, show_snapshot);
    EXPECT_EQ(paths(cached), (strings{"/lib/t1", "/lib/t2"}));
    // This compares the pointers, not the paths: unchanged live nodes must lead to the very same
    // collection as their snapshots.
    EXPECT_EQ(finder.find_templates({}, list, show()), cached);
    // A null show snapshot is another key.
    EXPECT_TRUE(finder.find_templates({}, element_snapshot, nullptr)->templates().empty());
    // The templates list itself is untouched, yet any new content makes another key. A miss is not
    // followed by a new search, so the result is empty.
    tollary::schedule::set_string(list, "note", "changed");
    EXPECT_TRUE(finder.find_templates({}, list, show())->templates().empty());
    // The old snapshots still hit.
    EXPECT_EQ(finder.find_templates({}, element_snapshot, show_snapshot), cached);
}

// With a show, both elements do have templates. Their names are relative, so a null show leaves
// nothing to look them up from, and the result is an empty collection and a log line.
// /lib/composite is still reached by its full path; only its comma list stays unresolved.
TEST_F(finder_fixture, without_a_show_legacy_templates_and_comma_lists_are_skipped) {
    EXPECT_EQ(found("legacy", false), strings{});
    EXPECT_EQ(found("comp", false), strings{});
    EXPECT_EQ(level_of(log, "Cannot resolve legacy template specifier without show location.\n  Element: "
                            "/show/elements/legacy\n    template: lt\n"),
              20);
    EXPECT_EQ(level_of(log, "WARN: Cannot resolve comma separated template list without knowing show entry location.\n"
                        "  Intermediate composite template: /lib/composite\n    Unresolvable: plexo/layer = "
                        "t1,,none, t2,elem\n  Start referencing templates with full paths in 'templates' subentry "
                        "of QOR-element.\n"),
              30);
}

// The search throws for the same elements, nothing and broken, that give an empty list in the
// table above. ADD_FAILURE reports the case where no exception comes.
TEST_F(finder_fixture, leaf_search_errors) {
    auto logger = log.logger;
    std::vector<scene_info_element_ptr> list;
    try {
        collect_template_references({}, element("nothing"), show(), logger, list);
        ADD_FAILURE();
    } catch (incomplete_template_error const& e) {
        EXPECT_STREQ(e.what(), "Element has no template references at all");
    }
    try {
        collect_template_references({}, element("broken"), show(), logger, list);
        ADD_FAILURE();
    } catch (incomplete_template_error const& e) {
        EXPECT_STREQ(e.what(), "Template /lib/none is missing.");
    }
    // A null element is no exception for the finder: it logs the fact and returns a collection
    // that is empty but not null.
    EXPECT_TRUE(finder.find_templates({}, trevo::const_node_data_ptr(), nullptr)->templates().empty());
    EXPECT_NE(log.text().find("Template search aborted because element does not exist.\n"), std::string::npos);
}

TEST(scene_info_collection, fields_first_template_and_flags) {
    test_document d{SHOW};
    auto t1 = std::make_shared<scene_info_element>(d.at("/lib/t1"), tollary::schedule::item(), std::string());
    auto t2 = std::make_shared<scene_info_element>(d.at("/lib/t2"), tollary::schedule::item(), std::string());
    scene_info_collection empty({}, false, nullptr);
    EXPECT_TRUE(empty.loads_as_object());
    // The warnings of first_template go to stderr, so the capture starts before its first call and
    // is read after the second. No templates give null, two give the first one, and both cases
    // warn.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(empty.first_template());
    // t2 is put first so that list order can be told from name order: first_template and the
    // lookup of "shared" must both follow the list. t2 also has scene as its load, so this pair
    // does not load as object, while the empty collection does.
    scene_info_collection c({t2, t1}, false, nullptr);
    EXPECT_FALSE(c.loads_as_object());
    EXPECT_EQ(c.first_template(), t2);
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Warning: QOR element has no templates.\nWarning: QOR element has 2 templates. Expected exactly one "
                   "template.\n");
    EXPECT_EQ(c.templates_with_field("shared"), (std::vector<scene_info_element_ptr>{t2, t1}));
    EXPECT_EQ(c.templates_with_field("title"), (std::vector<scene_info_element_ptr>{t1}));
    try {
        c.templates_with_field("nope");
        ADD_FAILURE();
    } catch (field_not_found const& e) {
        EXPECT_STREQ(e.what(), "The field: \"nope\" is not found. Some mismatches between a scene and template.");
    }
    // Asking again after a failed lookup must still give one template, not a list that has grown.
    EXPECT_EQ(c.templates_with_field("title").size(), 1u);
}
