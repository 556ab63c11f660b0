// 10,000 element rows of 10 kB read by get_elements (libstoreback.so over
// the driver seam) against the reference, the database's own client
// (sqlite3, psql) reading the same rows of the same stored query. SQLite
// in a temp file; PostgreSQL in a private cluster started for the run.
// Prints the ratio for each.
#include <benchmark/benchmark.h>


#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbapi/loaders.hpp"
#include "bench_support.hpp"
#include "db_fixture.hpp"
#include "ratio_reporter.hpp"

namespace {

using bench_support::run_program;

namespace fs = std::filesystem;

constexpr int rows = 10000;
// One text serves both stored queries and both reference clients, so the two sides of a ratio read
// the same rows. It carries no semicolon because each user adds its own ending, and it must stay
// free of single quotes: the SQLite script puts it inside a quoted literal.
constexpr char const* select_rows =
    "SELECT id, c2, c3, created, slug, c6, c7, c8, duration, content FROM plakat_data ORDER BY id";


// Both databases run this script, so its SQL must suit SQLite and PostgreSQL alike. The single
// transaction spares a commit for each of the 10,000 inserts.
std::string fill_script() {
    std::string s = "CREATE TABLE plakat_data (id INTEGER PRIMARY KEY, c2 INTEGER, c3 TEXT, created TIMESTAMP, "
                    "slug TEXT, c6 INTEGER, c7 INTEGER, c8 INTEGER, duration REAL, content TEXT);\n"
                    "BEGIN;\n";
    // The tags take 23 + 13 = 36 bytes and the filler 10,200, so a content is 10,236 bytes, just
    // under 10 KiB.
    std::string const content = "<el><entry name=\"data\">" + std::string(10 * 1024 - 40, 'x') + "</entry></el>";
    for (int i = 1; i <= rows; ++i)
        s += "INSERT INTO plakat_data VALUES (" + std::to_string(i) + ", 1, 'c', '2024-03-05 07:08:09', 'slug " +
             std::to_string(i) + "', 0, 0, 0, 1.5, '" + content + "');\n";
    return s + "COMMIT;\n";
}

// The sessions are members and the fixture is the base, so they are released before the factory
// that made them and before the cluster stops.
struct databases : bench_support::db_fixture {
    std::shared_ptr<tollary::storeback::db_session_interface> sqlite_session, pg_session;

    // SQLite has no stored procedures, so there the query is a row of a table, name beside body;
    // in PostgreSQL it is a function that opens a cursor and ignores its two arguments.
    databases()
        : db_fixture("dbdrv_bench", fill_script(),
                     "CREATE TABLE dbdrv_procedures (name TEXT PRIMARY KEY, body TEXT);\n"
                     "INSERT INTO dbdrv_procedures VALUES ('ZARN_CONTENT.GET_ALL_ELEMENTS', '" +
                         std::string(select_rows) + "');\n",
                     "CREATE SCHEMA zarn_content;\nCREATE FUNCTION zarn_content.get_all_elements(text, integer) "
                     "RETURNS refcursor LANGUAGE plpgsql AS $f$ DECLARE c refcursor; BEGIN OPEN c FOR " +
                         std::string(select_rows) + "; RETURN c; END $f$;\n") {
        // Only the tnsname differs between the two sessions.
        auto session = [&](std::string const& tns) {
            std::map<std::string, std::string> s{{"tnsname", tns},
                                                 {"schemaname", "public"},
                                                 {"get_all_elements_procedure", "ZARN_CONTENT.GET_ALL_ELEMENTS"}};
            return factory->create_session(s);
        };
        sqlite_session = session("sqlite:" + sqlite_file);
        pg_session = session(pg_uri);
    }
};

// Built on the first call and destroyed at normal exit, which stops the cluster.
databases& shared() {
    static databases d;
    return d;
}

// A short read would look like a fast one, so it throws instead of giving a figure.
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
// Wall time, because work done in another process would be missing from this one's CPU time.
BENCHMARK(BM_get_elements_sqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Each iteration also pays for starting the client, while get_elements uses a session made
// beforehand.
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

// Unaligned, tuples-only output keeps psql from padding columns and adding headers; -X leaves out
// the user's own settings.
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
        // A pair without two positive times, such as one filtered out, prints nothing. With 300 ms
        // against 200 ms the line says 1.50x: above 1 the driver is slower.
        if (a > 0 && b > 0) std::printf("%s: %.2fx the client's time (%d rows of 10 kB)\n", what, a / b, rows);
    }
    benchmark::Shutdown();
    return 0;
}
