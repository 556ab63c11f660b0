/*
 * Checks URI building and path lookup against small in-memory documents. mapped_document sets up a
 * tree with a lookup tree and a stored mapping; the cases add the nodes they need and compare the
 * URI or the error text. captured_log takes the place of the thread's logger while it lives, so it
 * has to be created before the calls whose lines are compared. The parameterised suites run one
 * body over a table of cases, while the plain tests cover the base URI, a replaced or absent
 * mapping, and paths that resolve.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo_http/trevohttp.hpp"

namespace {

using namespace tollary;
using trevo::node;
using kerrow::net::URI;

// Collects what the thread logs while it lives.
struct captured_log {
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("test", 100);
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    // Built from `logger`, so it must be declared after it; being last, it is also destroyed
    // first, while logger and target still exist.
    kerrow::scoped_logger_context context{logger};
    captured_log() { logger->set_log_target(target); }

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        // Level and text are joined by a blank and the text is kept as written, including a
        // closing newline, so the expected lines must carry it too.
        for (auto const& m : target->messages()) result.push_back(std::to_string(m.level) + " " + m.text);
        return result;
    }
};

struct guid_case {
    char const* path;
    char const* guid;
    std::vector<std::string> logged;
};

class show_guid : public testing::TestWithParam<guid_case> {};

TEST_P(show_guid, is_the_last_segment) {
    captured_log log;
    EXPECT_EQ(extract_guid_from_show_path(GetParam().path), GetParam().guid);
    EXPECT_EQ(log.lines(), GetParam().logged);
}

// A path without a slash and one ending in a slash are both logged at level 20, yet the first
// comes back whole and the second gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    cases, show_guid,
    testing::Values(guid_case{"/storage/shows/1234", "1234", {}},
                    guid_case{"1234", "1234", {"20 Invalid path specified. Path: 1234\n"}},
                    guid_case{"/storage/shows/", "", {"20 Invalid path specified. Path: /storage/shows/\n"}},
                    guid_case{"/", "", {"20 Invalid path specified. Path: /\n"}},
                    guid_case{"/abc", "abc", {}},
                    guid_case{"", "", {"85 Empty path provided. Cannot extract guid. Return empty.\n"}}));

// A document with the nodes the cases map, and a lookup tree of resource
// types below /config/http.
struct mapped_document {
    // Members are built in this order: `doc` comes from `scope` and `root` from `doc`, so
    // reordering them would use a member not yet built. `types` is filled only in the constructor
    // body.
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    node root = doc->create_element("root");
    node types;
    // The base has a path of its own, so the expected URIs also show that the id is appended to
    // that path rather than replacing it.
    URI base{"http://host:8580/api"};

    mapped_document() {
        doc->insert_before(root, node::null);
        types = at("/config/http");
        add_type("profile", "profiles");
        add_type("output", "output");
        add_type("action", "actions");
        add_type("template", "default-templates");
        add_type("show", "show");
        add_type("tree", "tree");
        add_type("unnamed", "");
        trevo::treeutil::acquire_child_element(types, "no_id");
        trevohttp::initialize_trevohttp(doc, types, base);
    }
    // The element at the path, created with its ancestors as "entry" elements.
    node at(std::string const& path) { return trevo::treeutil::acquire_entry(doc.as_node(), path); }
    void add_type(std::string const& name, std::string const& id) {
        node t = trevo::treeutil::acquire_child_element(types, name);
        // An empty id sets no attribute, so `unnamed` reaches the mapping in the same state as
        // `no_id`.
        if (!id.empty()) t->set_attribute("id", id);
    }
    // An element with the tag below the parent at the path.
    node tagged(std::string const& tag, std::string const& name, std::string const& parent_path) {
        node e = doc->create_element(tag);
        // The name attribute supplies the entry name: an `entry` named abc below /storage/shows
        // yields a URI ending in show/abc.
        e->set_attribute("name", name);
        at(parent_path)->insert_before(e, node::null);
        return e;
    }
};

struct mapping_case {
    char const* title;
    char const* type;
    // A function instead of a node, because the table is made before a test's document exists;
    // each test builds the node in its own document.
    std::function<node(mapped_document&)> node_of;
    char const* result; // the URI, or the error text
};

class node_mapping : public testing::TestWithParam<mapping_case> {};

TEST_P(node_mapping, builds_the_uri_or_refuses) {
    mapped_document m;
    trevohttp const* mapping = trevohttp::get_instance(m.doc);
    ASSERT_NE(mapping, nullptr);
    node n = GetParam().node_of(m);
    std::string got;
    try {
        // A refusal lands in the same string as a URI, so one comparison covers both. Only
        // std::runtime_error is caught here: an exception of another type fails the test.
        got = mapping->get_uri_for_node(n, GetParam().type).string();
    } catch (std::runtime_error const& e) {
        got = e.what();
    }
    EXPECT_EQ(got, GetParam().result);
    // uri_from_node answers the same, or the empty URI for a refusal.
    std::string expected = std::string(GetParam().result).rfind("http:", 0) == 0 ? GetParam().result : "";
    // rfind with position 0 matches only at the start, so `expected` keeps a result beginning with
    // "http:" and is empty for an error text. m.base equals the stored base, so both calls must
    // give the same URI.
    EXPECT_EQ(uri_from_node(m.base, GetParam().type, n).string(), expected);
}

// The titles become test names through the last lambda, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, node_mapping,
    testing::Values(
        mapping_case{"profile_by_entry_name", "profile", [](mapped_document& m) { return m.at("/config/profiles/p1"); },
                     "http://host:8580/api/profiles/p1"},
        mapping_case{"output_by_entry_name", "output", [](mapped_document& m) { return m.at("/config/outputs/o/x"); },
                     "http://host:8580/api/output/x"},
        mapping_case{"action_by_entry_name", "action", [](mapped_document& m) { return m.at("/actions/go"); },
                     "http://host:8580/api/actions/go"},
        mapping_case{"other_id_by_tree_path", "tree",
                     [](mapped_document& m) { return m.at("/storage/shows/abc/playlists"); },
                     "http://host:8580/api/tree/storage/shows/abc/playlists"},
        mapping_case{"default_template_below_the_folder", "template",
                     [](mapped_document& m) { return m.at("/system/default-templates/x/y"); },
                     "http://host:8580/api/default-templates/x/y"},
        mapping_case{"default_template_folder_itself", "template",
                     [](mapped_document& m) { return m.at("/system/default-templates"); },
                     "http://host:8580/api/default-templates/"},
        mapping_case{"default_template_elsewhere", "template", [](mapped_document& m) { return m.at("/other"); },
                     "Invalid default-templates path requested."},
        mapping_case{"default_template_folder_deeper_down", "template",
                     [](mapped_document& m) { return m.at("/a/system/default-templates/x"); },
                     "Invalid default-templates path requested."},
        mapping_case{"show_ref_by_its_text", "show",
                     [](mapped_document& m) {
                         // The ref sits under /storage/playlists, which plays no part: the GUID
                         // abc comes from the text set on it.
                         node ref = m.tagged("ref", "r", "/storage/playlists");
                         trevo::treeutil::set_simple_text(ref, "/storage/shows/abc");
                         return ref;
                     },
                     "http://host:8580/api/show/abc"},
        mapping_case{"show_entry_below_shows", "show",
                     [](mapped_document& m) { return m.tagged("entry", "abc", "/storage/shows"); },
                     "http://host:8580/api/show/abc"},
        mapping_case{"show_entry_deeper_down", "show",
                     [](mapped_document& m) { return m.tagged("entry", "abc", "/storage/shows/sub"); },
                     "Invalid show node requested."},
        mapping_case{"show_of_another_tag", "show",
                     [](mapped_document& m) { return m.tagged("show", "abc", "/storage/shows"); },
                     "Invalid show node requested."},
        mapping_case{"unknown_type", "nope", [](mapped_document& m) { return m.at("/a"); },
                     "Invalid resource type 'nope' requested."},
        mapping_case{"type_with_empty_id", "unnamed", [](mapped_document& m) { return m.at("/a"); },
                     "Invalid resource type 'unnamed' requested."},
        mapping_case{"type_without_id", "no_id", [](mapped_document& m) { return m.at("/a"); },
                     "Invalid resource type 'no_id' requested."}),
    [](testing::TestParamInfo<mapping_case> const& info) { return std::string(info.param.title); });

// /just/a/path lacks both parts, urn:isbn:1 has a scheme but no authority, and //host/x has an
// authority but no scheme. Either gap alone must be refused.
TEST(trevohttp_base, needs_scheme_and_authority_even_when_stored) {
    for (char const* bad : {"/just/a/path", "urn:isbn:1", "//host/x", ""}) {
        SCOPED_TRACE(bad);
        mapped_document m;
        node n = m.at("/a");
        // Storing the bad base must not throw, as the check belongs to the lookup. Both overloads
        // are then called, one using the stored base and one the base passed in.
        trevohttp::initialize_trevohttp(m.doc, m.types, URI(bad));
        trevohttp const* mapping = trevohttp::get_instance(m.doc);
        for (auto call : {std::function<URI()>([&] { return mapping->get_uri_for_node(n, "tree"); }),
                          std::function<URI()>([&] { return mapping->get_uri_for_node(n, "tree", URI(bad)); })}) {
            try {
                call();
                ADD_FAILURE() << "accepted";
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(),
                             "Invalid base URI provided. The uri must include a scheme and an authority section.");
            }
        }
    }
}

TEST(trevohttp_base, given_base_takes_the_place_of_the_stored_one) {
    mapped_document m;
    node n = m.at("/config/profiles/p1");
    // The stored host and its path leave no trace in the result, and a base with or without a
    // closing slash gives the same URI.
    EXPECT_EQ(trevohttp::get_instance(m.doc)->get_uri_for_node(n, "profile", URI("https://other/")).string(),
              "https://other/profiles/p1");
    EXPECT_EQ(uri_from_node(URI("https://other"), "profile", n).string(), "https://other/profiles/p1");
}

TEST(trevohttp_instance, initialisation_replaces_the_mapping) {
    mapped_document m;
    trevohttp const* first = trevohttp::get_instance(m.doc);
    trevohttp::initialize_trevohttp(m.doc, m.types, URI("http://second:1"));
    trevohttp const* second = trevohttp::get_instance(m.doc);
    ASSERT_NE(second, nullptr);
    // The document still holds the first mapping while the second is created, so the two addresses
    // cannot coincide. `first` is only compared, not used, after the replacement.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->get_uri_for_node(m.at("/x"), "tree").string(), "http://second:1/tree/x");
}

TEST(trevohttp_instance, document_without_mapping) {
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    node root = doc->create_element("root");
    doc->insert_before(root, node::null);
    EXPECT_EQ(trevohttp::get_instance(doc), nullptr);
    EXPECT_TRUE(uri_from_node(URI("http://h"), "tree", root).string().empty());
    // The name matches but the object is a plain body, so the cast in get_instance gives null and
    // uri_from_node finds no mapping.
    doc->set_component("trevohttp", std::make_shared<kerrow::body>());
    EXPECT_EQ(trevohttp::get_instance(doc), nullptr) << "a foreign component is no mapping";
    EXPECT_TRUE(uri_from_node(URI("http://h"), "tree", root).string().empty());
}

TEST(trevohttp_instance, uri_from_node_never_throws_and_logs_nothing) {
    mapped_document m;
    captured_log log;
    // The four calls fail for different reasons: a text node as the target, an unknown type, a
    // base without scheme and authority, and a null node, which returns before the mapping is
    // sought.
    node text = m.doc->create_text_node("t");
    m.at("/a")->insert_before(text, node::null);
    EXPECT_TRUE(uri_from_node(m.base, "tree", text).string().empty());
    EXPECT_TRUE(uri_from_node(m.base, "nope", m.at("/a")).string().empty());
    EXPECT_TRUE(uri_from_node(URI("/bare"), "tree", m.at("/a")).string().empty());
    EXPECT_TRUE(uri_from_node(m.base, "tree", node()).string().empty());
    EXPECT_TRUE(log.lines().empty());
}

struct resolve_case {
    char const* kind;
    char const* path;
    char const* logged;
};

class uri_resolvable : public testing::TestWithParam<resolve_case> {};

// Without element collections in the document nothing resolves; each
// refusal is one level-85 line with the lookup's reason.
TEST_P(uri_resolvable, without_element_collections) {
    mapped_document m;
    m.at("/storage/shows/abc");
    captured_log log;
    // log.logger is both the argument and the thread's logger, so a line written by the lookup
    // itself would appear too and break the one-line match.
    EXPECT_FALSE(is_uri_resolvable(m.doc, GetParam().kind, GetParam().path, log.logger));
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("85 ") + GetParam().logged});
}

// Some expected texts end in a newline and some do not, because each ends as the lookup's message
// ends. `element` and `hierarchy_collection` take the same branch: only `element_collection` is
// told apart.
INSTANTIATE_TEST_SUITE_P(
    cases, uri_resolvable,
    testing::Values(
        resolve_case{"element_collection", "/storage/shows/abc/",
                     "Unable to resolve element_collection uri. Path: /storage/shows/abc/. Resource not found"},
        resolve_case{"element_collection", "/storage/missing",
                     "Unable to resolve element_collection uri. Path: /storage/missing. Requested path "
                     "(/storage/missing) not found.\n"},
        resolve_case{"element_collection", "",
                     "Unable to resolve element_collection uri. Path: . The requested path could not be found."},
        resolve_case{"hierarchy_collection", "/storage/shows/abc",
                     "Unable to resolve hierarchy_collection uri. Path: /storage/shows/abc. Not found hierarchical "
                     "entry at: /storage/shows/abc"},
        resolve_case{"element", "/nowhere/", "Unable to resolve element uri. Path: /nowhere/. Requested path "
                                             "(/nowhere/) not found.\n"}));

// With element collections and plain groups in the document, their paths
// resolve and log nothing.
TEST(uri_resolvable, collections_and_hierarchy_entries) {
    mapped_document m;
    // The children added here make the difference: with /storage/shows/abc alone, the show's path
    // is refused in the test above.
    m.at("/storage/shows/abc/mastertemplates");
    m.tagged("group", "g1", "/storage/shows/abc/elements");
    captured_log log;
    EXPECT_TRUE(is_uri_resolvable(m.doc, "element_collection", "/storage/shows/abc/", log.logger));
    EXPECT_TRUE(is_uri_resolvable(m.doc, "element_collection", "/storage/shows/abc", log.logger));
    EXPECT_TRUE(is_uri_resolvable(m.doc, "hierarchy_collection", "/storage/shows/abc/elements/g1", log.logger));
    EXPECT_TRUE(is_uri_resolvable(m.doc, "hierarchy_collection", "/storage/shows/abc/", log.logger));
    // Checked before the g2 call, which adds the one line compared at the end.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(is_uri_resolvable(m.doc, "hierarchy_collection", "/storage/shows/abc/elements/g2", log.logger));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"85 Unable to resolve hierarchy_collection uri. Path: "
                                                    "/storage/shows/abc/elements/g2. Requested path "
                                                    "(/storage/shows/abc/elements/g2) not found.\n"});
}

} // namespace
