// Program files: Cache-Control on every answer of a file, and the listing
// page between the www templates.

#include "webhall_core/file_resources.hpp"

#include "element_test_support.hpp"

#include "kerrow/http/errors.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace fs = std::filesystem;

struct folder : ::testing::Test {
    folder() {
        fs::remove_all(root);
        fs::create_directories(root / "files" / "sub");
        fs::create_directories(root / "files" / "other dir");
        fs::create_directories(root / "www");
        write("files/a page.html", "<p>a</p>");
        write("files/b.txt", std::string("bytes\0and more", 14));
        write("files/c<d.txt", "c");
        write("www/header.inc.html", "HEAD\n");
        write("www/footer.inc.html", "FOOT\n");
    }
    ~folder() override { fs::remove_all(root); }

    void write(std::string const& name, std::string const& text) { std::ofstream(root / name, std::ios::binary) << text; }

    // GET of a resource; an exception is answered as the session does.
    std::shared_ptr<recording_reply> get(kerrow::http::resource_ptr const& r, std::string const& uri) {
        auto req = std::make_shared<fake_request>("http://h/", uri);
        auto rep = std::make_shared<recording_reply>();
        try {
            r->reply(req, rep);
        } catch (kerrow::http::client_error const& e) {
            rep->status_code = std::stoi(e.code());
        }
        return rep;
    }

    std::string listing(std::string const& uri, std::string const& filter, int* status = nullptr) {
        kerrow::http::directory_listing_resource::path_set dirs, files;
        for (auto const& e : fs::directory_iterator(root / "files"))
            (e.is_directory() ? dirs : files).insert(e.path());
        fake_request req("http://h/", uri);
        recording_reply rep;
        write_directory_listing(req, rep, dirs, files, filter, root / "www/header.inc.html", root / "www/footer.inc.html");
        if (status)
            *status = rep.status_code;
        return rep.body_stream.str();
    }

    fs::path root = fs::temp_directory_path() / ("webhall_files_" + std::to_string(::getpid()));
};

TEST_F(folder, cache_control_on_every_file_answer_and_none_when_empty) {
    kerrow::http::directory_lookup with(root / "files", std::make_shared<sequencer_file_resource_factory>("", "max-age=60"),
                                        false);
    auto const file = with.get_resource("/b.txt");
    ASSERT_TRUE(file);
    auto const ok = get(file, "http://h/f/b.txt");
    EXPECT_EQ(ok->status_code, 200);
    EXPECT_EQ(ok->body_stream.str(), std::string("bytes\0and more", 14));
    EXPECT_EQ(ok->headers["Cache-Control"], "max-age=60");
    // The file goes between lookup and answer: the 404 carries it too.
    fs::remove(root / "files/b.txt");
    auto const gone = get(file, "http://h/f/b.txt");
    EXPECT_EQ(gone->status_code, 404);
    EXPECT_EQ(gone->headers["Cache-Control"], "max-age=60");

    kerrow::http::directory_lookup without(root / "files", std::make_shared<sequencer_file_resource_factory>("", ""),
                                           false);
    auto const plain = get(without.get_resource("/a%20page.html"), "http://h/f/a%20page.html");
    EXPECT_EQ(plain->status_code, 200);
    EXPECT_EQ(plain->headers.count("Cache-Control"), 0u);
    EXPECT_FALSE(without.get_resource("/sub")) << "no listing without list_contents";

    kerrow::http::directory_lookup listed(root / "files", std::make_shared<sequencer_file_resource_factory>("", ""), true);
    EXPECT_TRUE(std::dynamic_pointer_cast<sequencer_directory_listing_resource>(listed.get_resource("/sub")));
}

TEST_F(folder, listing_page_with_headings_links_and_breadcrumbs) {
    int status = 0;
    std::string const page = listing("http://h/files/a%20b/", "", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(page,
              "HEAD\n<div id=\"list\"><h1>Contents of /<a href=\"/files/\">files</a>/<a href=\"/files/a%20b/\">a%20b</a>/"
              "</h1><ul>\n"
              "   <li class=\"heading\"><h2>Directories</h2></li>\n"
              "    <li><a href=\"other%20dir/\">other dir</a></li>\n"
              "    <li><a href=\"sub/\">sub</a></li>\n"
              "   <li class=\"heading\"><h2>Files</h2></li>\n"
              "    <li><a href=\"a%20page.html\">a page.html</a></li>\n"
              "    <li><a href=\"b.txt\">b.txt</a></li>\n"
              "    <li><a href=\"c%3Cd.txt\">c&lt;d.txt</a></li>\n"
              "</ul></div>\nFOOT\n");
    // The filter matches whole paths; none kept: no Files heading.
    std::string const html = listing("http://h/f/", ".*\\.html");
    EXPECT_NE(html.find("a page.html"), std::string::npos);
    EXPECT_EQ(html.find("b.txt"), std::string::npos);
    EXPECT_EQ(listing("http://h/f/", "page").find("Files"), std::string::npos);
    EXPECT_THROW(listing("http://h/f/", "(unclosed"), std::runtime_error);
    // A request path written by the client stays text.
    EXPECT_NE(listing("http://h/%3Cx%3E/", "").find("<a href=\"/%3Cx%3E/\">%3Cx%3E</a>/"), std::string::npos);
}

TEST_F(folder, no_directories_heading_for_a_folder_without_any) {
    fs::remove_all(root / "files" / "sub");
    fs::remove_all(root / "files" / "other dir");
    EXPECT_EQ(listing("http://h/f/", "").find("Directories"), std::string::npos);
}

TEST_F(folder, a_missing_template_is_the_500) {
    fs::remove(root / "www/footer.inc.html");
    int status = 0;
    std::string const page = listing("http://h/f/", "", &status);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(page, "Missing template files.");
}

} // namespace
