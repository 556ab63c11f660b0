// The HTTP framework's pieces that need no server: Accept parsing and
// choose, entity-tag preconditions, the mount lookup and the lookup tree
// consumer, method routing of terminal resources.

#include "kerrow/http/accept.hpp"
#include "kerrow/http/etag.hpp"
#include "kerrow/http/lookup_tree_consumer.hpp"
#include "kerrow/http/reply_helpers.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <unistd.h>

namespace {

using namespace kerrow::http;

TEST(http_accept, choose_follows_quality_then_offer_order) {
    std::vector<mime_type> const offered{mime::atomsvc, mime::xhtml, mime::text_html};
    struct row {
        char const* accept;
        std::size_t chosen;
    };
    // The result is an index into offered, and 3, its size, means that nothing fits. A range
    // without q counts as 1, so xhtml beats text/html at 0.5. With text/html at q=0 and the
    // wildcard at 0.1, atomsvc and xhtml tie and the earlier offer wins. A malformed range is
    // dropped without spoiling the others, and level=1 is a parameter the offered type lacks, so
    // that range does not match.
    row const rows[] = {
        {"text/html", 2},
        {"application/xhtml+xml", 1},
        {"*/*", 0},
        {"text/*", 2},
        {"image/png", 3},
        {"", 3},
        {"text/html;q=0.5, application/xhtml+xml", 1},
        {"text/html;q=0, */*;q=0.1", 0},
        {"application/atomsvc+xml;q=0.2, text/html;q=0.9", 2},
        {"garbage/, text/html", 2},
        {"text/html;level=1", 3},
        {"TEXT/HTML", 2},
    };
    for (auto const& r : rows)
        EXPECT_EQ(choose(parse_accept_string(r.accept), offered), r.chosen) << r.accept;
}

// The first range demands type=entry and so refuses feed. The second has no type parameter, which
// check_optional takes as agreement with whatever value is asked for.
TEST(http_accept, check_optional_matches_absent_or_equal_parameters) {
    auto const ranges = parse_accept_string("application/atom+xml;type=entry, application/atom+xml");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_TRUE(check_optional(ranges[0], "type", "entry"));
    EXPECT_FALSE(check_optional(ranges[0], "type", "feed"));
    EXPECT_TRUE(check_optional(ranges[1], "type", "feed"));
    EXPECT_TRUE(ranges[0].match(mime::atom_entry));
    EXPECT_FALSE(ranges[0].match(mime::atom_feed));
}

TEST(http_etag, preconditions) {
    etag const tag("tag_Origin");
    etag const none("");
    EXPECT_EQ(tag.str(), "\"tag_Origin\"");
    struct row {
        char const* field;
        bool match_ok, none_match_ok;
    };
    // If-Match compares strongly and If-None-Match weakly, so the W/ form fails both: it is not
    // good enough for the first and counts as equal for the second. A value without quotes is no
    // entity tag and equals nothing, though its letters are the same.
    row const rows[] = {
        {"", true, true},
        {"*", true, false},
        {"\"tag_Origin\"", true, false},
        {"\"other\", \"tag_Origin\"", true, false},
        {"W/\"tag_Origin\"", false, false},
        {"\"other\"", false, true},
        {"tag_Origin", false, true},
    };
    for (auto const& r : rows) {
        EXPECT_EQ(tag.if_match_ok(r.field), r.match_ok) << r.field;
        EXPECT_EQ(tag.if_none_match_ok(r.field), r.none_match_ok) << r.field;
    }
    // An invalid tag means there is nothing to match, so even the star fails If-Match and passes
    // If-None-Match.
    EXPECT_FALSE(none.valid());
    EXPECT_FALSE(none.if_match_ok("*"));
    EXPECT_TRUE(none.if_none_match_ok("*"));
    EXPECT_TRUE(none.if_none_match_ok("\"x\""));
}

// Carries a name by which answer() can tell which resource a lookup found.
class named_resource : public terminal_resource {
public:
    explicit named_resource(std::string name) : terminal_resource(GET), name(std::move(name)) {}
    std::string name;
};

// Returns the path it was given, which makes visible what the mount stripped. The throw for
// /missing shows that an exception from a blocking lookup arrives at the callback as a
// client_error.
class echo_path_lookup : public blocking_lookup {
public:
    resource_ptr lookup(std::string const& path, request::query_map const&) override {
        if (path == "/missing")
            throw not_found_error("no such thing");
        return std::make_shared<named_resource>("lookup:" + path);
    }
};

// Turns the outcome of a lookup into one string: the resource's name, error:code:message, or none
// if the callback gets neither. The callback must run before async_lookup returns, because it
// writes to a local. The cast requires that the lookups under test yield named_resource objects
// and nothing else.
std::string answer(lookup_base& root, std::string const& path) {
    std::string out = "none";
    root.async_lookup(path, {}, [&](resource_ptr r, std::optional<client_error> e) {
        if (e)
            out = "error:" + e->code() + ":" + e->message();
        else if (r)
            out = static_cast<named_resource&>(*r).name;
    });
    return out;
}

TEST(http_lookup, longest_mount_path_wins) {
    mount_lookup root;
    root.mount("", mk_item(new named_resource("root")));
    root.mount("a", mk_item(new echo_path_lookup()));
    root.mount("a/b", mk_item(new named_resource("ab")));
    root.mount("coffee", mk_item(new named_resource("coffee")));
    struct row {
        char const* path;
        char const* found;
    };
    // The mount at a receives the rest of the path: /a/c/d arrives as /c/d, and /a as a bare
    // slash. Repeated slashes shrink to one, and a trailing one is kept. For /a/b/c the longer
    // mount a/b wins, and as a terminal resource it has nothing below it; the search does not fall
    // back to a. Mounts match whole segments, so /coffeepot does not reach coffee.
    row const rows[] = {
        {"/", "root"},          {"", "root"},           {"//", "root"},         {"/a", "lookup:/"},
        {"/a/c/d", "lookup:/c/d"}, {"/a/c/d/", "lookup:/c/d/"}, {"/a//c//", "lookup:/c/"}, {"/a/", "lookup:/"}, {"/a/b", "ab"},      {"/a//b/", "ab"},       {"/a/b/c", "none"},
        {"/coffee", "coffee"},  {"/coffee/x", "none"},  {"/coffeepot", "none"}, {"/a/missing", "error:404:no such thing"},
    };
    for (auto const& r : rows)
        EXPECT_EQ(answer(root, r.path), r.found) << r.path;
}

// Writes each call down as the type followed by its attributes, and names the resource it makes
// with the same text. One string thus checks both what the consumer passed on and what it mounted.
class recording_factory : public lookup_factory {
public:
    recording_factory() : lookup_factory(nullptr) {}
    tree_item operator()(std::string const& type, attributes const& attrs) override {
        std::string seen = type;
        for (auto const& [k, v] : attrs)
            seen += " " + k + "=" + v;
        calls.push_back(seen);
        // An empty item says that the type cannot be served. The call is recorded before this, so
        // the attempt still shows.
        if (type == "unknown")
            return {};
        return mk_item(new named_resource(seen));
    }
    std::vector<std::string> calls;
};

TEST(http_lookup_tree_consumer, one_item_per_child_element) {
    recording_factory factory;
    lookup_tree_consumer consumer(factory);
    // Sends the events of one element in parser order: start, attributes, body, an optional nested
    // element, end.
    auto element = [&](std::string const& name, std::vector<std::pair<std::string, std::string>> attrs,
                       bool with_child = false) {
        consumer.start_element(name);
        for (auto const& [k, v] : attrs)
            consumer.add_attribute(k, v);
        consumer.start_body();
        // An element one level deeper must not reach the factory or be mounted: deep is absent
        // from the calls, and /deep finds nothing.
        if (with_child) {
            consumer.start_element("nested");
            consumer.add_attribute("id", "deep");
            consumer.start_body();
            consumer.end_element("nested");
        }
        consumer.end_element(name);
    };
    consumer.start_document();
    consumer.start_element("webhall");
    // The outermost element is only a container: webhall does not turn up among the factory's
    // calls.
    consumer.add_attribute("id", "ignored");
    consumer.start_body();
    element("root", {{"id", ""}});
    element("coffee", {{"id", "coffee"}}, true);
    // The id becomes the mount path and is not passed on. For entry the name attribute supplies
    // the type, so the factory sees fs_directory path=/srv. The next element is its own type, and
    // its type and name attributes are left out too.
    element("entry", {{"id", "files"}, {"name", "fs_directory"}, {"path", "/srv"}});
    element("fs_directory", {{"id", "more"}, {"type", "fs_directory"}, {"name", "second"}});
    element("unknown", {{"id", "u"}});
    consumer.end_element("webhall");
    consumer.end_document();
    EXPECT_EQ(factory.calls, (std::vector<std::string>{"root", "coffee", "fs_directory path=/srv", "fs_directory",
                                                       "unknown"}));
    auto root = consumer.get_root_lookup();
    EXPECT_EQ(answer(*root, "/"), "root");
    EXPECT_EQ(answer(*root, "/files"), "fs_directory path=/srv");
    // No item was made for unknown, so the path goes to the root resource, which has nothing below
    // it.
    EXPECT_EQ(answer(*root, "/u"), "none");
    EXPECT_EQ(answer(*root, "/deep"), "none");

    recording_factory second;
    lookup_tree_consumer without_id(second);
    without_id.start_document();
    without_id.start_element("webhall");
    without_id.start_body();
    without_id.start_element("root");
    without_id.start_body();
    without_id.end_element("root");
    without_id.end_element("webhall");
    // The lookup is asked for without end_document, so mounts must be in place once the elements
    // have ended.
    EXPECT_EQ(answer(*without_id.get_root_lookup(), "/"), "root") << "no id mounts at the root";
}

TEST(http_method, names_and_sets) {
    EXPECT_EQ(method_from_text("GET"), GET);
    EXPECT_EQ(method_from_text("PATCH"), PATCH);
    // Method names are case-sensitive, so get is as unknown as PROPFIND; both become OTHER instead
    // of failing.
    EXPECT_EQ(method_from_text("PROPFIND"), OTHER);
    EXPECT_EQ(method_from_text("get"), OTHER);
    EXPECT_EQ(method_set_text(GET | POST | OPTIONS), "GET, POST, OPTIONS");
}

// what() joins code and reason only; the message, gone, does not appear in it.
TEST(http_errors, texts) {
    client_error const e("404", "Not Found", "gone");
    EXPECT_STREQ(e.what(), "404 Not Found");
    EXPECT_EQ(server_error("x").code(), "500");
    EXPECT_EQ(precondition_failed_error("x").reason(), "Precondition Failed");
}

} // namespace

#include "kerrow/http/directory_lookup.hpp"

#include <filesystem>
#include <fstream>

namespace {

TEST(http_directory_lookup, paths_never_leave_the_folder) {
    namespace fs = std::filesystem;
    fs::path const base = fs::temp_directory_path() / ("http_dir_" + std::to_string(::getpid()));
    fs::create_directories(base / "www" / "sub");
    fs::create_directories(base / "outside");
    std::ofstream(base / "www" / "a.txt") << "a";
    std::ofstream(base / "www" / "sub" / "b.html") << "b";
    std::ofstream(base / "outside" / "secret") << "s";
    // Shares its first letters with www, so comparing paths as plain string prefixes would wrongly
    // count it as inside.
    std::ofstream(base / "www-secret") << "s";
    // This link leads out of the folder and must not be followed, while inner points to a file
    // within and is served: the target decides, not the fact of being a link.
    fs::create_directory_symlink(base / "outside", base / "www" / "link");
    fs::create_symlink(base / "www" / "a.txt", base / "www" / "inner");
    auto files = std::make_shared<plain_file_resource_factory>();
    directory_lookup plain(base / "www", files, false);
    directory_lookup listing(base / "www", files, true);
    struct row {
        char const* path;
        bool found, found_listing;
    };
    // Folders are found only by the lookup with listing switched on. Doubled slashes do no harm,
    // but dot segments give nothing, plain or encoded, even where the path would end inside the
    // folder, as /sub/%2E%2E/a.txt would.
    row const rows[] = {
        {"/a.txt", true, true},          {"/sub/b.html", true, true},      {"//sub//b.html", true, true},
        {"/inner", true, true},          {"/sub", false, true},            {"/", false, true},
        {"/missing", false, false},      {"/../outside/secret", false, false},
        {"/%2e%2e/outside/secret", false, false}, {"/sub/%2E%2E/a.txt", false, false},
        {"/link/secret", false, false},  {"/../www-secret", false, false}, {"/a.txt%00", false, false},
        {"/sub%2fb.html", false, false}, {"/./a.txt", false, false},
    };
    for (auto const& r : rows) {
        EXPECT_EQ(bool(plain.get_resource(r.path)), r.found) << r.path;
        EXPECT_EQ(bool(listing.get_resource(r.path)), r.found_listing) << r.path;
    }
    // The extension is compared without regard to case; a name without one gets the general binary
    // type.
    EXPECT_EQ(mime_type_of_file("x.HTML"), mime::text_html);
    EXPECT_EQ(mime_type_of_file("x"), mime::octet_stream);
    // The rows use EXPECT and not ASSERT, so a failed row does not skip this removal.
    fs::remove_all(base);
}

} // namespace
