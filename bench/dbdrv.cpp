// 10,000 element rows of 10 kB read by get_elements (libstoreback.so over
// the driver seam) against the reference, the database's own client
// (sqlite3, psql) reading the same rows of the same stored query. SQLite
// in a temp file; PostgreSQL in a private cluster started for the run.
// Prints the ratio for each.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbapi/loaders.hpp"
#include "kerrow/os/fileutil.hpp"
#include "bench_support.hpp"
#include "ratio_reporter.hpp"

namespace {

using bench_support::free_port;
using bench_support::run_program;

namespace fs = std::filesystem;

constexpr int rows = 10000;
constexpr char const* select_rows =
    "SELECT id, c2, c3, created, slug, c6, c7, c8, duration, content FROM plakat_data ORDER BY id";


std::string fill_script() {
    std::string s = "CREATE TABLE plakat_data (id INTEGER PRIMARY KEY, c2 INTEGER, c3 TEXT, created TIMESTAMP, "
                    "slug TEXT, c6 INTEGER, c7 INTEGER, c8 INTEGER, duration REAL, content TEXT);\n"
                    "BEGIN;\n";
    std::string const content = "<el><entry name=\"data\">" + std::string(10 * 1024 - 40, 'x') + "</entry></el>";
    for (int i = 1; i <= rows; ++i)
        s += "INSERT INTO plakat_data VALUES (" + std::to_string(i) + ", 1, 'c', '2024-03-05 07:08:09', 'slug " +
             std::to_string(i) + "', 0, 0, 0, 1.5, '" + content + "');\n";
    return s + "COMMIT;\n";
}

struct databases {
    fs::path dir;
    std::string sqlite_file;
    std::string pg_uri;
    std::string pg_state;
    int pg_port = 0;
    std::unique_ptr<tollary::storeback::storeback> factory;
    std::shared_ptr<tollary::storeback::db_session_interface> sqlite_session, pg_session;

    databases() {
        std::string pattern = (fs::temp_directory_path() / "dbdrv_bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        // The cluster's server user must reach its folder inside.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        std::string const script = fill_script();
        sqlite_file = (dir / "bench.sqlite").string();
        run_program({"/usr/bin/sqlite3", "-batch", "-bail", sqlite_file},
            script + "CREATE TABLE dbdrv_procedures (name TEXT PRIMARY KEY, body TEXT);\n"
                     "INSERT INTO dbdrv_procedures VALUES ('ZARN_CONTENT.GET_ALL_ELEMENTS', '" +
                std::string(select_rows) + "');\n");
        pg_port = free_port();
        pg_state = (dir / "pg").string();
        run_program({"/usr/bin/python3", TOLLARY_SOURCE_DIR "/tests/peers/pg_cluster.py", "start", pg_state,
             std::to_string(pg_port)},
            "");
        pg_uri = "postgresql://tollary@127.0.0.1:" + std::to_string(pg_port) + "/postgres";
        run_program({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", pg_uri},
            script + "CREATE SCHEMA zarn_content;\nCREATE FUNCTION zarn_content.get_all_elements(text, integer) "
                     "RETURNS refcursor LANGUAGE plpgsql AS $f$ DECLARE c refcursor; BEGIN OPEN c FOR " +
                std::string(select_rows) + "; RETURN c; END $f$;\n");

        tollary::plugin::zarn_oci::set_library_folder(kerrow::fileutil::exe_directory().parent_path());
        auto logger = std::make_shared<kerrow::line_logger>("", 0);
        factory.reset(tollary::storeback::load_storeback(logger, "storeback.dll"));
        if (!factory) throw std::runtime_error("no libstoreback.so");
        auto session = [&](std::string const& tns) {
            std::map<std::string, std::string> s{{"tnsname", tns},
                                                 {"schemaname", "public"},
                                                 {"get_all_elements_procedure", "ZARN_CONTENT.GET_ALL_ELEMENTS"}};
            return factory->create_session(s);
        };
        sqlite_session = session("sqlite:" + sqlite_file);
        pg_session = session(pg_uri);
    }
    ~databases() {
        try {
            run_program({"/usr/bin/python3", TOLLARY_SOURCE_DIR "/tests/peers/pg_cluster.py", "stop", pg_state,
                 std::to_string(pg_port)},
                "");
        } catch (std::exception const&) {
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

databases& shared() {
    static databases d;
    return d;
}

void check_rows(std::size_t n) {
    if (n != static_cast<std::size_t>(rows)) throw std::runtime_error("rows: " + std::to_string(n));
}

void BM_get_elements_sqlite(benchmark::State& state) {
    for (auto _ : state) {
        auto const r = shared().sqlite_session->get_elements(1, "ASC");
        check_rows(r.size());
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(BM_get_elements_sqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_reference_sqlite3_client(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            run_program({"/usr/bin/sqlite3", "-batch", shared().sqlite_file}, std::string(select_rows) + ";\n"));
}
BENCHMARK(BM_reference_sqlite3_client)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_get_elements_postgresql(benchmark::State& state) {
    for (auto _ : state) {
        auto const r = shared().pg_session->get_elements(1, "ASC");
        check_rows(r.size());
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(BM_get_elements_postgresql)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_reference_psql_client(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            run_program({"/usr/bin/psql", "-X", "-q", "-A", "-t", shared().pg_uri}, std::string(select_rows) + ";\n"));
}
BENCHMARK(BM_reference_psql_client)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    shared(); // fill both databases before any timing
    bench_support::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (auto const& [ours, reference, what] :
         {std::tuple{"BM_get_elements_sqlite", "BM_reference_sqlite3_client", "SQLite, get_elements vs sqlite3"},
          std::tuple{"BM_get_elements_postgresql", "BM_reference_psql_client", "PostgreSQL, get_elements vs psql"}}) {
        double const a = reporter.find(ours), b = reporter.find(reference);
        if (a > 0 && b > 0) std::printf("%s: %.2fx the client's time (%d rows of 10 kB)\n", what, a / b, rows);
    }
    benchmark::Shutdown();
    return 0;
}
