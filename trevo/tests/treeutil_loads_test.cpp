/*
 * Checks how tree lookups pull content in from XML files: product files loaded on demand for
 * missing entries, and files named by an element's backing attribute. A namespace-scope object
 * points TOLLARY_HOME at a temporary folder before main starts. The two fixtures then install a
 * parser or a reader that records what it was given. A typical test writes a file, looks up a
 * path, and checks the node, the recorded calls and the document events. Tried paths outlive a
 * single test, so file names have to be unique. The last test covers the exchangeable XML writer.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "kerrow/os/fileutil.hpp"
#include "treeutil_test_support.hpp"

namespace {

using namespace trevo_test;
using namespace tollary::trevo::treeutil;
namespace fs = std::filesystem;

// The product folder of this process, set before any test runs (it is
// looked up once per process).
struct product_folder {
    fs::path dir;
    product_folder() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string
        // and not a literal.
        std::string pattern = (fs::temp_directory_path() / "trevo_treeutil_XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) dir = made;
        setenv("TOLLARY_HOME", dir.c_str(), 1);
    }
    ~product_folder() {
        // With an error_code a failed removal is reported in ec instead of being thrown out of a
        // destructor.
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};
product_folder const product;

// A name no other test (or process) uses: tried paths are process-wide.
std::string unique(std::string const& stem) {
    // current_test_info() is null outside a running test, so call this from a test body or a
    // fixture's construction. In process 4711, unique("x") in missing_file_is_looked_for_once
    // gives x_missing_file_is_looked_for_once_4711.
    auto const* info = testing::UnitTest::GetInstance()->current_test_info();
    return stem + "_" + info->name() + "_" + std::to_string(getpid());
}

// Removes a file beside the executable when the test ends, with the
// folders made for it once they are empty.
struct removed_at_end {
    fs::path file;
    ~removed_at_end() {
        std::error_code ec;
        fs::remove(file, ec);
        fs::path const top = kerrow::fileutil::exe_directory();
        // Climbs from the file's folder towards the executable's, which itself stays. For
        // tree/config/f.xml it tries tree/config, then tree. fs::remove refuses a folder that
        // still has content, and has_relative_path() ends the climb at the file system root should
        // top not lie above the file.
        for (fs::path dir = file.parent_path(); dir != top && dir.has_relative_path(); dir = dir.parent_path())
            if (!fs::remove(dir, ec)) break; // not empty, or gone
    }
};

// Member order matters: the parser lambda appends to parsed, so parsed is declared before services
// and destroyed after it. The config entry is made before the recording parser is installed.
struct tree_files : testing::Test {
    tree t;
    node config = acquire_entry(t.root, "config");
    std::vector<std::string> parsed; // texts handed to the parser
    installed_services services{[this](document doc, std::string const& xml) {
                                    parsed.push_back(xml);
                                    return parse_xml(std::move(doc), xml);
                                },
                                backing_file_reader()};

    // The child path must start with a slash, as it is glued to "tree": "/config/x" becomes
    // tree/config/x.xml in the product folder.
    static fs::path product_file(std::string const& child_path) {
        return product.dir / ("tree" + child_path + ".xml");
    }
};

// The file's element has its own tag and name attribute, yet must be found under the step that was
// looked up. The single event already shows that step as the name, so the element is named before
// it is attached.
TEST_F(tree_files, missing_entry_is_loaded_and_named_by_its_step) {
    std::string const x = unique("x");
    write_file(product_file("/config/" + x), "<other name=\"zz\" a=\"1\"><bar>text</bar></other>");
    node const before = t.element("before", config);
    std::vector<std::string> log;
    recorder r(log, "doc", true);
    t.doc->add_document_listener(&r);
    node const bar = get_entry(t.root, "/config/" + x + "/bar");
    t.doc->remove_document_listener(&r);

    ASSERT_TRUE(bar);
    EXPECT_EQ(simple_flatten(bar), "text");
    node const loaded(bar->parent());
    EXPECT_EQ(loaded->name(), "other");
    EXPECT_EQ(loaded->get_entry_name(), x);
    EXPECT_EQ(loaded->get_attribute("a"), "1");
    EXPECT_EQ(loaded->previous_sibling(), before.get()) << "appended";
    EXPECT_EQ(log, std::vector<std::string>{"doc: inserted config " + x});
    EXPECT_EQ(get_entry(config, x), loaded);
    // The second lookup found the loaded node in memory, so the parser ran once.
    EXPECT_EQ(parsed.size(), 1u);
}

TEST_F(tree_files, executable_directory_comes_first) {
    std::string const x = unique("x");
    // Declared before the file is written, so the file also goes away when the ASSERT below leaves
    // the test early.
    removed_at_end beside{kerrow::fileutil::exe_directory() / ("tree/config/" + x + ".xml")};
    write_file(beside.file, "<beside/>");
    write_file(product_file("/config/" + x), "<product/>");
    node const loaded = get_entry(t.root, "/config/" + x);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name(), "beside");
}

// The first miss marks the path as tried. The file written afterwards is therefore ignored, and
// the creating lookup makes a plain entry instead of reading it.
TEST_F(tree_files, missing_file_is_looked_for_once) {
    std::string const x = unique("x");
    EXPECT_EQ(get_entry(t.root, "/config/" + x), node::null);
    write_file(product_file("/config/" + x), "<late/>");
    EXPECT_EQ(get_entry(t.root, "/config/" + x), node::null);
    node const made = acquire_entry(t.root, "/config/" + x);
    EXPECT_EQ(made->name(), "entry");
    EXPECT_TRUE(parsed.empty());
}

// An empty file uses up the path's one try just as a missing file does, and its text never reaches
// the parser.
TEST_F(tree_files, empty_file_is_not_tried_again) {
    std::string const x = unique("x");
    write_file(product_file("/state/" + x), "");
    node const state = acquire_entry(t.root, "state");
    EXPECT_EQ(get_entry(state, x), node::null);
    write_file(product_file("/state/" + x), "<now_full/>");
    EXPECT_EQ(get_entry(state, x), node::null);
    EXPECT_TRUE(parsed.empty());
}

// Unlike a missing or empty file, one that fails to parse leaves the path untried, so the
// corrected file is picked up by the next lookup.
TEST_F(tree_files, invalid_file_is_reported_and_tried_again) {
    std::string const x = unique("x");
    write_file(product_file("/config/" + x), "<broken>");
    {
        captured_log log;
        capture_stream err(std::cerr);
        EXPECT_EQ(get_entry(t.root, "/config/" + x), node::null);
        EXPECT_EQ(err.text(), "Error: Invalid file contents.\n");
        EXPECT_NE(log.text().find("XML parsing failed: "), std::string::npos) << log.text();
    }
    EXPECT_EQ(config->number_of_children(), 0u);
    write_file(product_file("/config/" + x), "<mended/>");
    node const loaded = get_entry(t.root, "/config/" + x);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name(), "mended");
}

TEST_F(tree_files, only_the_five_areas_load_by_plain_prefix) {
    std::string const x = unique("x");
    write_file(product_file("/other/" + x), "<not_loaded/>");
    // The parent exists beforehand, so the null below is about the file and not about a missing
    // step above it.
    acquire_entry(t.root, "other");
    EXPECT_EQ(get_entry(t.root, "/other/" + x), node::null);

    std::string const top = unique("logics");
    write_file(product_file("/" + top), "<prefix_counts/>");
    node const loaded = get_entry(t.root, "/" + top);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name(), "prefix_counts");
    EXPECT_EQ(parsed.size(), 1u);
}

// A creating lookup first loads what a file can supply, then makes the remaining step as a plain
// entry below it. A reference whose text is a path triggers the same loading.
TEST_F(tree_files, creating_lookups_and_references_load_too) {
    std::string const x = unique("x");
    std::string const y = unique("y");
    write_file(product_file("/config/" + x), "<from_file/>");
    write_file(product_file("/config/" + y), "<referred/>");
    node const loaded = acquire_entry(t.root, "/config/" + x + "/below");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(node(loaded->parent())->name(), "from_file");
    EXPECT_EQ(loaded->name(), "entry");

    node const ref = t.element("ref", t.root);
    t.text("/config/" + y, ref);
    node const target = follow_simple_reference(ref);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->name(), "referred");
}

TEST_F(tree_files, nothing_is_tried_without_a_parser) {
    std::string const x = unique("x");
    write_file(product_file("/config/" + x), "<waiting/>");
    {
        // No parser is installed inside this block. Leaving it brings the fixture's services back,
        // which the lookup after it relies on.
        installed_services none{tree_file_parser(), backing_file_reader()};
        EXPECT_EQ(get_entry(t.root, "/config/" + x), node::null);
    }
    node const loaded = get_entry(t.root, "/config/" + x);
    ASSERT_TRUE(loaded) << "the path was not marked as tried";
    EXPECT_EQ(loaded->name(), "waiting");
}

// ---------------------------------------------------------------------------
// Backing files

struct backing_files : testing::Test {
    // The sibling after b makes it visible whether a replacement lands in b's old place.
    tree t;
    node a = t.element("a", t.root);
    node b = t.element("b", a);
    node after = t.element("after", a);
    fs::path file = product.dir / (unique("b") + ".xml");
    std::vector<std::string> asked; // file names handed to the reader
    // Tests may swap this function to simulate failures. It is declared before services because
    // the installed reader calls it.
    std::function<node(std::string const&, document)> read = [](std::string const& f, document doc) {
        return parse_xml(std::move(doc), kerrow::fileutil::read_entire_file(f));
    };
    installed_services services{tree_file_parser(),
                                [this](std::string const& f, document doc, kerrow::logger_ptr logger) {
                                    asked.push_back(f);
                                    EXPECT_TRUE(logger);
                                    return read(f, std::move(doc));
                                }};

    backing_files() { b->set_attribute("backing", "file://" + file.string()); }
};

// b has no child c in memory, so the step below it triggers the read. The old b is taken out and
// the loaded element put in its position, without the persisted_from_trevo_path attribute.
TEST_F(backing_files, loaded_element_takes_the_place_of_the_backing_one) {
    write_file(file, "<b backing=\"file://" + file.string() +
                         "\" persisted_from_trevo_path=\"/a/b\" kept=\"yes\"><c>1</c></b>");
    std::vector<std::string> log;
    recorder r(log, "doc", true);
    t.doc->add_document_listener(&r);
    node const c = get_entry(t.root, "a/b/c");
    t.doc->remove_document_listener(&r);

    ASSERT_TRUE(c);
    EXPECT_EQ(asked, std::vector<std::string>{file.string()}) << "file:///abs keeps its leading /";
    node const loaded(c->parent());
    EXPECT_NE(loaded, b);
    EXPECT_EQ(loaded->parent(), a.get());
    EXPECT_EQ(loaded->next_sibling(), after.get()) << "in the old place";
    EXPECT_EQ(loaded->get_attribute("kept"), "yes");
    EXPECT_EQ(loaded->get_attribute("persisted_from_trevo_path"), "");
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"doc: removed a b null", "doc: inserted a b"}));
}

// The new entries must hang below the element from the file, not below the replaced b, or they
// would be lost with it.
TEST_F(backing_files, creating_lookup_builds_inside_the_loaded_content) {
    write_file(file, "<b><c/></b>");
    node const made = acquire_entry(t.root, "a/b/new/deeper");
    ASSERT_TRUE(made);
    EXPECT_EQ(path(made), "/a/b/new/deeper");
    EXPECT_NE(node(made->parent()->parent()), b);
    EXPECT_EQ(made->parent()->parent()->parent(), a.get()) << "attached to the tree";
    EXPECT_EQ(get_entry(t.root, "a/b/c")->parent(), made->parent()->parent());
}

// The loaded element names the same backing file again. A second read on the failed lookup would
// throw away the unsaved entry, so the test checks that the entry survives.
TEST_F(backing_files, loaded_content_is_not_read_again) {
    write_file(file, "<b backing=\"file://" + file.string() + "\"><c/></b>");
    node const c = get_entry(t.root, "a/b/c");
    ASSERT_TRUE(c);
    node const made = acquire_entry(c, "unsaved");
    EXPECT_EQ(get_entry(t.root, "a/b/missing"), node::null);
    EXPECT_EQ(asked.size(), 1u) << "the loaded element keeps its backing, but holds its content";
    EXPECT_EQ(get_entry(t.root, "a/b/c/unsaved"), made);
}

// get_entry turns the reader's exception into a log line and a null node; acquire_entry lets it
// pass to the caller. Neither changes the tree.
TEST_F(backing_files, read_errors_are_logged_by_lookups_and_thrown_by_acquire) {
    read = [](std::string const&, document) -> node { throw kerrow::fileutil::IO_Error("cannot open it"); };
    {
        captured_log log;
        EXPECT_EQ(get_entry(t.root, "a/b/c"), node::null);
        EXPECT_EQ(log.text(), "Could not find node: / - a/b/c, reason; cannot open it\n");
    }
    EXPECT_THROW(acquire_entry(t.root, "a/b/c"), kerrow::fileutil::IO_Error);
    EXPECT_EQ(b->parent(), a.get()) << "unchanged";
    EXPECT_EQ(b->number_of_children(), 0u);
}

TEST_F(backing_files, other_backings_load_nothing) {
    for (std::string const backing : {"transient", "file:///", "http://host/x.xml"}) {
        b->set_attribute("backing", backing);
        EXPECT_EQ(get_entry(t.root, "a/b/c"), node::null) << backing;
    }
    EXPECT_TRUE(asked.empty());
}

TEST(xml_writer, element_to_xml_uses_the_installed_writer) {
    tree t;
    // The library installs its own writer when loaded; take it out first.
    xml_writer previous = set_xml_writer({});
    EXPECT_THROW(element_to_xml(t.root), trevo_error);
    set_xml_writer([](node const& n, std::ostream& out) { out << "<" << n->name() << "/>"; });
    EXPECT_EQ(element_to_xml(t.root), "<root/>");
    set_xml_writer(std::move(previous));
}

} // namespace
