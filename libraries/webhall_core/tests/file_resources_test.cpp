// Program files: Cache-Control on every answer of a file, and the listing
// page between the www templates.

#include "webhall_core/file_resources.hpp"

#include "element_test_support.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/simple_thread_pool.hpp"
#include "kerrow/http/errors.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>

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

// A listing answered through the resource, with or without the engine's
// loop, and the loop run until the answer is whole. `while_pool_waits`:
// the pool held by the test once the request has been read (the loop run
// as far as it goes), then that change made before the pool goes on.
struct listing_answer {
    int status = 0;
    std::string type, body;
};

struct listings : folder {
    listing_answer answer(std::string const& filter, bool on_loop, std::function<void()> const& while_pool_waits = {}) {
        kerrow::asyncore core;
        core.set_thread_pool(pool);
        auto& io = core.get_io_service();
        sequencer_directory_listing_resource resource(root / "files", true, filter, on_loop ? &io : nullptr,
                                                      root / "www/header.inc.html", root / "www/footer.inc.html");
        auto const req = std::make_shared<fake_request>("http://h/", "http://h/files/");
        auto rep = std::make_shared<recording_reply>();
        {
            boost::asio::executor_work_guard<boost::asio::io_context::executor_type> waiting(io.get_executor());
            std::promise<void> hold;
            if (while_pool_waits) {
                std::shared_future<void> const held = hold.get_future().share();
                for (int i = 0; i < pool_threads; ++i) pool->post([held] { held.wait(); });
            }
            try {
                resource.reply(req, rep);
            } catch (std::exception const& e) {
                rep->status_code = -1;
                rep->body_stream << e.what();
            }
            if (while_pool_waits) {
                io.poll();
                EXPECT_GT(rep.use_count(), 1) << "the answer waits for the pool";
                while_pool_waits();
                hold.set_value();
            }
            // The work lets go of the reply once the answer is whole.
            while (rep.use_count() > 1 && io.run_one()) {}
        }
        return {rep->status_code, rep->type_text, rep->body_stream.str()};
    }

    static constexpr int pool_threads = 2;
    std::shared_ptr<kerrow::simple_thread_pool> pool = std::make_shared<kerrow::simple_thread_pool>(pool_threads);
};

// Made off the loop, a wide folder's listing is the page made at once, byte
// for byte, filtered or not, and so is a failure (a template missing, a
// filter that is no expression).
TEST_F(listings, off_the_loop_the_answer_is_the_one_made_at_once) {
    for (int k = 0; k < 3000; ++k) write("files/f" + std::to_string(k) + (k % 3 ? ".txt" : ".html"), "x");
    fs::create_directories(root / "files" / "d<1>");
    auto const same = [&](std::string const& filter) {
        SCOPED_TRACE(filter);
        listing_answer const once = answer(filter, false);
        listing_answer const off = answer(filter, true);
        EXPECT_EQ(off.status, once.status);
        EXPECT_EQ(off.type, once.type);
        EXPECT_EQ(off.body, once.body);
        return once;
    };
    listing_answer const all = same("");
    EXPECT_EQ(all.status, 200);
    EXPECT_NE(all.body.find("<a href=\"f2999.txt\">f2999.txt</a>"), std::string::npos);
    EXPECT_NE(all.body.find("<a href=\"d%3C1%3E/\">d&lt;1&gt;</a>"), std::string::npos);
    EXPECT_EQ(same(".*\\.html").body.find("f1.txt"), std::string::npos);
    EXPECT_EQ(answer("(unclosed", true).status, 500);
    fs::remove(root / "www/header.inc.html");
    EXPECT_EQ(same("").body, "Missing template files.");
}

// The folder changed between the request and the read on the pool: the
// listing is that of one read, the folder as it is then, each entry once.
TEST_F(listings, a_folder_changed_meanwhile_is_listed_as_one_read_found_it) {
    for (int k = 0; k < 500; ++k) write("files/f" + std::to_string(k), "x");
    listing_answer const changed = answer("", true, [&] {
        fs::remove(root / "files/f7");
        fs::rename(root / "files/f8", root / "files/g8");
        fs::create_directories(root / "files" / "new dir");
    });
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, answer("", false).body);
    for (char const* gone : {">f7<", ">f8<"}) EXPECT_EQ(changed.body.find(gone), std::string::npos) << gone;
    EXPECT_NE(changed.body.find(">new dir<"), std::string::npos);
}

} // namespace
