// The database group of route_stalls_bench: a show of references to an
// SQLite namespace's elements, fetched when it is scheduled.

#include "route_stalls.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace route_stalls {

namespace {

// -- database cases -----------------------------------------------------------------------

// The database group: an SQLite namespace (/db) of elements 1 to
// db_shows x db_show_size (a title and four fields each, examples/
// database.sql's schema), and a show of db_show_size references for each
// try, to elements no other show names, so that every try fetches all of
// them anew.
constexpr int db_show_size = 10000, db_shows = 5;

// The SQLite file, made once in a folder of its own that goes at exit.
class db_file {
public:
    db_file() {
        std::string dir = (fs::temp_directory_path() / "route_stalls_db-XXXXXX").string();
        if (!::mkdtemp(dir.data())) throw std::runtime_error("cannot make a temporary folder");
        dir_ = dir;
        path_ = (dir_ / "elements.sqlite").string();
        std::ifstream schema(TOLLARY_SOURCE_DIR "/examples/database.sql");
        std::string script((std::istreambuf_iterator<char>(schema)), std::istreambuf_iterator<char>());
        if (script.empty()) throw std::runtime_error("no examples/database.sql");
        script +=
            "DELETE FROM plakat_data;\nWITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(db_shows * db_show_size) +
            ")\nINSERT INTO plakat_data (id, kind, slug, content, subcategory) SELECT i, 1, 'E' || i, "
            "'<entry><entry name=\"title\">Element ' || i || '</entry><entry name=\"f0\">a</entry>"
            "<entry name=\"f1\">b</entry><entry name=\"f2\">c</entry><entry name=\"f3\">d</entry></entry>', "
            "'bench' FROM n;\n";
        run_program({"/usr/bin/sqlite3", "-batch", "-bail", path_}, script);
    }
    ~db_file() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string const& path() const { return path_; }

private:
    fs::path dir_;
    std::string path_;
};

db_file const& database_file() {
    static db_file const file;
    return file;
}

std::string db_show(int k) { return "/shows/s" + std::to_string(k); }

// Each reference carries a description, which a successful fetch empties
// as its very last change (after the elements and every status).
std::string db_body() {
    std::string s = "<a k=\"0\">text</a><shows>";
    for (int k = 0; k < db_shows; ++k) {
        s += "<entry name=\"s" + std::to_string(k) + "\">";
        for (int i = 0; i < db_show_size; ++i)
            s += "<ref name=\"r" + std::to_string(i) + "\" description=\"d\">/db/" +
                 std::to_string(k * db_show_size + i + 1) + "</ref>";
        s += "</entry>";
    }
    return s + "</shows>";
}

std::string db_handlers() {
    return "<namespace name=\"sq\"><name_space>/db</name_space><dll_name>db_handler.nsh</dll_name>"
           "<connect_string>tollary/@sqlite:" +
           database_file().path() +
           "</connect_string><stored_procedure>ZARN_CONTENT.GET_DATA</stored_procedure>"
           "<mq_identifier>element</mq_identifier></namespace>";
}

// Asks `command` every few milliseconds until its answer's XML is `done`;
// throws `what` after a minute.
void db_wait_for(worker& w, std::string const& command, std::function<bool(std::string const&)> const& done,
                 std::string const& what) {
    for (auto const limit = clock_type::now() + seconds(60);;) {
        auto const r = w.ask(command);
        if (r.size() > 2 && r[1] == "ok" && done(r[2])) return;
        if (r.empty() || clock_type::now() > limit) throw std::runtime_error(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<bench_case> db_cases() {
    bench_case c = named("db_schedule_refs_10k", "database");
    c.warm_up = [](servers const& s) {
        worker w(s.control);
        db_wait_for(
            w, "get /scheduler/sq",
            [](std::string const& xml) { return xml.find("status=\"good\"") != std::string::npos; },
            "the database namespace never became good");
    };
    // Answered when the show's last reference has lost its status and its
    // description: every element is in the tree, every fetch answered.
    c.run = [](servers const& s, int k) {
        if (k >= db_shows) throw std::runtime_error("only " + std::to_string(db_shows) + " shows to fetch");
        worker w(s.control);
        timing t;
        t.from = clock_type::now();
        w.must("schedule " + db_show(k) + " {0} {0} {0} {0}");
        db_wait_for(
            w, "get " + db_show(k) + "/r" + std::to_string(db_show_size - 1),
            [](std::string const& xml) {
                std::string const head = xml.substr(0, xml.find('>'));
                return head.find("status=") == std::string::npos && head.find("description=") == std::string::npos;
            },
            "the show's references were never all fetched");
        t.answered = t.settled = clock_type::now();
        w.must("get /db/" + std::to_string((k + 1) * db_show_size));
        return t;
    };
    return {c};
}

} // namespace

group database_group() { return {"database", db_body, db_handlers, false, false, seconds(120), db_cases()}; }

} // namespace route_stalls
