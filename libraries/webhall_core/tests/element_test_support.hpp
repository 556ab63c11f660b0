/*
 * Gives the tests a fixed show document as text, a request and a reply held in memory, a logger
 * that can be read back, and helpers that run outside programs. A test typically loads the show,
 * lets a resource or visitor write into the recording reply or a string, and hands the text to
 * xmllint or feedparser. The show's names, ids and dates are fixed and are repeated in the
 * expectations of the tests, so a change to it usually means changes there and in the golden
 * entries. Everything is inline or a class, so several test files can include it.
 */
#pragma once

// A show document with one element of every kind, a request and a reply
// that record what a resource does, and the outside checks of feeds
// (xmllint, python3-feedparser).

#include "element_library/element_collection.hpp"
#include "element_library/element_collection_builder.hpp"
#include "element_library/element_factory.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
#include "element_library/generic_element.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/http/reply.hpp"
#include "kerrow/http/request.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/testing/command.hpp"
#include "kerrow/testing/xmllint.hpp"
#include "locked_xml_document.hpp"
#include "morflib/namespaces.hpp"
#include "trevo/treeutil/paths.hpp"
#include "webhall_core/preview_configuration.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace webhall_test {

// Lets a whole XML document be put as text inside an entry of the show: "<a>" becomes "&lt;a&gt;".
// Each character is looked at once, so the ampersands it writes are not escaped again. Single
// quotes pass unchanged, so the result does not fit in an attribute quoted with them.
inline std::string escaped(std::string const& xml) {
    std::string out;
    for (char c : xml) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// The fields title and sub carry the same names as the data entries of the show's graphics.
inline std::string model_xml() {
    return std::string("<model xmlns=\"") + morflib::MORF_NAMESPACE +
           "\"><schema><fielddef name='title' mediatype='text/plain'><value>T</value></fielddef>"
           "<fielddef name='sub' mediatype='text/plain'><value>S</value></fielddef></schema></model>";
}

// Id, title and date differ from those of the videos that carry it, so a test can tell whether an
// entry came from the asset or from the video element.
inline std::string clip_entry() {
    return "<entry xmlns=\"http://www.w3.org/2005/Atom\" xmlns:media=\"http://search.yahoo.com/mrss/\">"
           "<id>urn:clip</id><title>Clip</title><updated>2026-01-01T00:00:00Z</updated>"
           "<media:thumbnail url=\"http://thumbs/clip.png\"/></entry>";
}

// Fixed "updated" and "atomid" everywhere, so that entries are golden.
inline std::string show_xml() {
    // Begins with a space so that it can follow the last attribute of any start tag.
    std::string const stamp = R"( updated="2026-01-02T03:04:05Z")";
    // The playlist's elements include the awkward cases on purpose: "nodata" has no data entry,
    // "unreadable" has a template whose model is not XML, "rm" refers to a path that does not
    // exist, and "loop1" and "loop2" refer to each other. Tests find elements by name and path, so
    // renaming one breaks them. Nested documents must go through escaped(), or they would become
    // nodes of the show.
    return std::string(R"(<entry><scheduler><comp type="composite"/><rel type="relative"/></scheduler>)") +
           R"(<entry name="leaves"><entry name="t1"><entry name="plexo"/><entry name="data"><entry name="title">tt</entry>)"
           R"(<entry name="sub">ss</entry></entry></entry></entry>)"
           R"(<entry name="mt"><entry name="m" updated="2026-01-02T03:04:05Z" atomid="urn:m">)"
           R"(<entry name="layers"><selector><ref>/leaves/t1</ref></selector></entry><entry name="model_xml">)" +
           escaped(model_xml()) +
           R"(</entry></entry><entry name="thumbed"><entry name="thumbnail">thumbs/a.png</entry><entry name="model_xml">)" +
           escaped(model_xml()) + R"(</entry></entry><entry name="broken"><entry name="model_xml">no model</entry></entry></entry>)" +
           R"(<playlist name="p")" + stamp + R"( atomid="urn:p"><elements>)" +
           R"(<entry name="1" atomid="urn:1")" + stamp +
           R"( keywords="news  sport " take_duration="5" timecode="00:00:12:12" channel="A"><entry name="master_template">/mt/m</entry>)"
           R"(<entry name="data"><entry name="title">Hello &amp; bye</entry><entry name="sub">S</entry></entry></entry>)" +
           R"(<entry name="nodata" atomid="urn:nodata")" + stamp + R"(><entry name="master_template">/mt/m</entry></entry>)" +
           R"(<entry name="thumbed" atomid="urn:thumbed")" + stamp +
           R"(><entry name="master_template">/mt/thumbed</entry><entry name="data"><entry name="title">x</entry></entry></entry>)" +
           R"(<entry name="unreadable" atomid="urn:unreadable")" + stamp +
           R"(><entry name="master_template">/mt/broken</entry><entry name="data"><entry name="title">x</entry></entry></entry>)" +
           R"(<entry name="remote" atomid="urn:remote" payload_uri="http%3A%2F%2Fdata%2Fp%3Fa%3D1%26b%3D2")" + stamp +
           R"(><entry name="master_template">/mt/m</entry><entry name="data"><entry name="title">x</entry></entry></entry>)" +
           R"(<video name="v" guid="guid-v" atomid="urn:v" description="plain clip" passes="0")" + stamp + R"(/>)" +
           R"(<video name="va" guid="guid-va" atomid="urn:va" passes="0")" + stamp +
           R"(><entry name="mark_in">00:00:01:00</entry><entry name="mark_out">00:00:03:10</entry><entry name="asset_xml">)" +
           escaped(clip_entry()) + R"(</entry></video>)" +
           R"(<element name="c" instance="comp" atomid="urn:c" duration="10" loop="yes")" + stamp +
           R"(><entry name="a" atomid="urn:ca" timecode="00:00:02:00")" + stamp +
           R"(><entry name="master_template">/mt/m</entry><entry name="data"><entry name="title">in</entry></entry></entry>)" +
           R"(<video name="cv" guid="guid-cv" atomid="urn:cv")" + stamp + R"(><entry name="asset_xml">)" + escaped(clip_entry()) +
           R"(</entry></video></element>)" +
           R"(<element name="w" instance="rel" presentation="videowall" atomid="urn:w")" + stamp +
           R"(><entry name="wa" atomid="urn:wa")" + stamp +
           R"(><entry name="master_template">/mt/m</entry><entry name="data"><entry name="title">wall</entry></entry></entry></element>)" +
           R"(<group name="g" atomid="urn:g" description="a group" author="Ann")" + stamp +
           R"(><entry name="ga" atomid="urn:ga")" + stamp + R"(/></group>)" +
           R"(<ref name="r" atomid="urn:r" description="to one")" + stamp + R"(>/p/elements/1</ref>)" +
           R"(<ref name="rr" atomid="urn:rr")" + stamp + R"(>/p/elements/r</ref>)" +
           R"(<ref name="rm" atomid="urn:rm" take_duration="7" timecode="00:01:00:00" description="gone")" + stamp +
           R"(>/p/elements/nothing</ref>)" +
           R"(<ref name="loop1" atomid="urn:loop1")" + stamp + R"(>/p/elements/loop2</ref>)" +
           R"(<ref name="loop2" atomid="urn:loop2")" + stamp + R"(>/p/elements/loop1</ref>)" +
           R"(</elements></playlist>)" +
           R"(<entry name="s" atomid="urn:s")" + stamp + R"(><mastertemplates><entry name="four" atomid="urn:four">)" +
           R"(<entry name="model_xml">)" + escaped(model_xml()) + R"(</entry></entry></mastertemplates><elements>)" +
           R"(<entry name="e" atomid="urn:e" description="four layers")" + stamp +
           R"(><master_template>/s/mastertemplates/four</master_template><entry name="data"><entry name="title">4</entry></entry></entry>)" +
           R"(</elements></entry>)" +
           R"(<element name="weather" type="weather_playlist" atomid="urn:weather")" + stamp + R"(/>)" + "</entry>";
}

// The element collection of the show's playlist /p, composites and
// videowalls among its elements, as the webhall plug-in builds it. Under
// the document lock.
inline std::shared_ptr<tollary::plugin::element_collection>
show_playlist_collection(tollary::trevo::document const& doc, kerrow::logger_ptr const& logger) {
    // The node that build() walks and the parent of the elements node given to the id resolver are
    // the same playlist; change one and the other has to follow.
    tollary::trevo::node const playlist = tollary::trevo::treeutil::get_entry(doc.as_node(), "/p");
    return tollary::plugin::element_collection_builder(logger)
        .set_element_filter(std::make_shared<tollary::plugin::allow_composite_filter>())
        .set_id_resolver(std::make_shared<tollary::plugin::subpath_id_resolver>(
            tollary::trevo::treeutil::get_entry(playlist, "elements")))
        .set_traversal_decider(std::make_shared<tollary::plugin::composite_aware_traversal_decider>())
        .build(playlist);
}

// Keeps what is logged in memory. A test passes on the logger, runs its code and then searches
// text().
struct memory_logger {
    // The target is set in the body, when both members exist. Their initialisers stand at the
    // declarations below.
    memory_logger() : logger(std::make_shared<kerrow::line_logger>("webhall", 100)) { logger->set_log_target(target); }
    std::string text() const { return target->text(); }
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger;
};

// Answers from values fixed at construction, except for the content type and the headers, which a
// test sets directly before it passes the request on.
class fake_request : public kerrow::http::request {
public:
    // The query parameters are those of the URI, as the server reads them.
    fake_request(std::string base, std::string uri, kerrow::http::method m = kerrow::http::GET)
        : base_(std::move(base)), uri_(std::move(uri)), method_(m),
          query_(kerrow::net::get_query_map(uri_.get_query())) {}
    kerrow::http::method method() override { return method_; }
    kerrow::net::URI base_uri() override { return base_; }
    kerrow::net::URI uri() override { return uri_; }
    query_map const& query() override { return query_; }
    kerrow::http::mime_type content_type() override { return content; }
    // The name must match exactly, case included. An absent header and one with an empty value
    // both give an empty string.
    std::string header(std::string const& name) override {
        auto const found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
    std::string remote_address() override { return "127.0.0.1"; }
    std::vector<kerrow::http::media_range> const& accept() override { return accept_; }

    kerrow::http::mime_type content; // what content_type() answers
    std::map<std::string, std::string> headers; // by the name asked for

private:
    kerrow::net::URI base_;
    kerrow::net::URI uri_;
    kerrow::http::method method_;
    // Must stay declared after uri_: members are initialised in this order, and the map is read
    // from uri_ because the constructor's argument has been moved from by then.
    query_map query_;
    // Nothing fills this, so accept() returns an empty list.
    std::vector<kerrow::http::media_range> accept_;
};

// Keeps the last value of each call for the test to read. Setting a status does not start or lock
// anything, so the order of calls is not checked here.
class recording_reply : public kerrow::http::reply {
public:
    void status(int code) override { status_code = code; }
    void location(kerrow::net::URI const& uri) override { location_text = uri.string(); }
    void content_type(kerrow::http::mime_type const& type) override {
        // Printed through the type's own stream operator, so parameters appear in the text, as in
        // "application/atom+xml;type=feed".
        std::ostringstream t;
        t << type;
        type_text = t.str();
    }
    void header(std::string const& name, std::string const& value) override { headers[name] = value; }
    std::ostream& body() override { return body_stream; }
    // Drops the text and does not call the completion, so this reply suits resources that write
    // through body().
    void async_write(std::string_view, write_completion) override {}
    void flush() override {}
    // The body stays recorded even when a resource asks to leave it out.
    void omit_body() override {}

    // Zero means that no status was sent; tests use it to show that an answer had not begun when
    // an error was thrown.
    int status_code = 0;
    std::string location_text;
    std::string type_text;
    std::map<std::string, std::string> headers;
    std::ostringstream body_stream;
};

// Pieces with no time: one step (an entry) a piece.
struct step_a_piece : kerrow::piece_sizes {
    step_a_piece() : piece_sizes{.piece_time = std::chrono::microseconds(0)} {}
};

// A door's piece sizes changed for the length of a test, then put back.
class scoped_piece_sizes {
public:
    // Holds a reference to the sizes and a copy of their values, so the sizes must outlive this
    // object. The destructor puts the copy back even when the test leaves early.
    explicit scoped_piece_sizes(kerrow::piece_sizes& sizes) : sizes_(sizes), saved_(sizes) {}
    // A copy would write the saved values back a second time, at the end of its own life.
    scoped_piece_sizes(scoped_piece_sizes const&) = delete;
    scoped_piece_sizes& operator=(scoped_piece_sizes const&) = delete;
    ~scoped_piece_sizes() { sizes_ = saved_; }
    // Reaches the sizes in use, not the saved copy, so an assignment through it takes effect at
    // once.
    kerrow::piece_sizes* operator->() const { return &sizes_; }

private:
    kerrow::piece_sizes& sizes_;
    kerrow::piece_sizes saved_;
};

// Writes the text to a new file in the temporary directory and returns its path. The caller has to
// remove the file.
inline std::string temp_file(std::string const& text, std::string const& suffix) {
    // Seeded once per process and kept between calls, so names differ from call to call as well as
    // between test programs that run at the same time.
    static std::mt19937 rng{std::random_device{}()};
    auto const file = std::filesystem::temp_directory_path() / ("webhall_" + std::to_string(rng()) + suffix);
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before another program opens it. Binary mode keeps line breaks as they are.
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
}

// Runs a command; its standard output and exit code.
inline std::pair<std::string, int> run(std::string const& command) {
    auto result = kerrow::testing::run_command(command);
    return {std::move(result.output), result.exit_code};
}

// xmllint's verdict on the document: empty when well-formed.
using kerrow::testing::xmllint_errors;

// python3-feedparser's reading: one line per entry,
// "id|title|updated|rel=href;rel=href", after a first line with "bozo=0/1".
inline std::string feedparser_reading(std::string const& xml) {
    auto const file = temp_file(xml, ".xml");
    auto const [out, code] =
        run("/usr/bin/python3 " TOLLARY_SOURCE_DIR "/libraries/webhall_core/tests/read_feed.py " + file + " 2>&1");
    // Removed once the script has ended and its output has been read, whatever its exit code.
    std::filesystem::remove(file);
    // Error output is merged into the text, so a Python traceback shows up in the test's message.
    // The "exit" in front keeps a failed run from matching a reading that starts with "bozo=0".
    return code == 0 ? out : "exit " + std::to_string(code) + ": " + out;
}

} // namespace webhall_test
