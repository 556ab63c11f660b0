// 1,000 element ids requested at once until every element is placed in the
// tree: one pass of the namespace handler's fetcher (async_db_fetcher over
// a session of libstoreback.so: the database call and parsing on the
// pass's thread, the placing on the loop's, here the bench's), against the reference, the database's own client
// (sqlite3, psql) reading the same rows by the same ids. SQLite in a temp
// file; PostgreSQL in a private cluster started for the run. Prints the
// ratio for each. For SQLite the fair reference is the same query through
// the C API in this process (no process start): every row stepped and its
// content copied out; `ratio: db_fetch_sqlite_vs_capi` is the fetcher's
// time over that, and `ratio: db_fetch_sqlite_vs_capi_expat` its time over
// the same rows each also parsed by a bare Expat parser (the same work but
// the placing in the tree).
#include <benchmark/benchmark.h>

#include <expat.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "dbapi/loaders.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/xml.hpp"
#include "zarn_oci/async_db_fetcher.hpp"
#include "bench_support.hpp"
#include "db_fixture.hpp"
#include "ratio_reporter.hpp"

namespace {

using bench_support::run_program;

namespace fs = std::filesystem;
namespace trevo = tollary::trevo;

constexpr int elements = 1000;

std::string id_list() {
    std::string ids;
    for (int i = 1; i <= elements; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
    return ids;
}


// Elements of about 1 kB: a title, a text and ten fields.
std::string fill_script() {
    std::string s = "CREATE TABLE plakat_data (id INTEGER PRIMARY KEY, content TEXT);\nBEGIN;\n";
    for (int i = 1; i <= elements; ++i) {
        std::string content = "<entry><entry name=\"title\">Element " + std::to_string(i) + "</entry>";
        content += "<entry name=\"text\">" + std::string(400, 't') + "</entry>";
        for (int f = 0; f < 10; ++f)
            content += "<entry name=\"f" + std::to_string(f) + "\" kind=\"text\">value " + std::to_string(f) + "</entry>";
        content += "</entry>";
        s += "INSERT INTO plakat_data VALUES (" + std::to_string(i) + ", '" + content + "');\n";
    }
    return s + "COMMIT;\n";
}

struct databases : bench_support::db_fixture {
    std::shared_ptr<tollary::storeback::db_session_interface> sqlite_session, pg_session;

    databases()
        : db_fixture("zarn_fetch_bench", fill_script(),
                     "CREATE TABLE dbdrv_procedures (name TEXT PRIMARY KEY, body TEXT);\n"
                     "INSERT INTO dbdrv_procedures VALUES ('ZARN_CONTENT.GET_DATA', 'SELECT id, content FROM "
                     "plakat_data WHERE id IN (SELECT value FROM json_each(''['' || ?1 || '']'')) ORDER BY id');\n",
                     "CREATE SCHEMA zarn_content;\nCREATE FUNCTION zarn_content.get_data(ids text) RETURNS "
                     "refcursor LANGUAGE plpgsql AS $f$ DECLARE c refcursor; BEGIN OPEN c FOR SELECT id, content "
                     "FROM plakat_data WHERE id = ANY (string_to_array(ids, ',')::integer[]) ORDER BY id; RETURN c; "
                     "END $f$;\n") {
        auto lite = settings("sqlite:" + sqlite_file), pg = settings(pg_uri);
        sqlite_session = factory->create_session(lite);
        pg_session = factory->create_session(pg);
    }
    static std::map<std::string, std::string> settings(std::string const& tns) {
        return {{"tnsname", tns},
                {"username", "tollary"},
                {"schemaname", "public"},
                {"stored_procedure", "ZARN_CONTENT.GET_DATA"},
                {"name_space", "/db"},
                {"identifier", "element"}};
    }
};

databases& shared() {
    static databases d;
    return d;
}

// One pass of the fetcher over 1,000 jobs, from an empty name space to all
// elements placed.
void fetch_all(benchmark::State& state, std::shared_ptr<tollary::storeback::db_session_interface> const& session,
               std::string const& tns) {
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    {
        trevo::document_lock lock(doc);
        doc->insert_before(trevo::treeutil::xml_to_element(doc, "<entry/>"), trevo::node::null);
    }
    auto logger = std::make_shared<kerrow::line_logger>("", 0);
    auto loop = std::make_shared<kerrow::asyncore>(logger);
    for (auto _ : state) {
        state.PauseTiming();
        {
            trevo::document_lock lock(doc);
            trevo::node const root(doc->first_child());
            while (trevo::node_impl* c = root->first_child()) root->remove_child(trevo::node(c));
        }
        tollary::plugin::async_db_fetcher fetcher(databases::settings(tns), doc, session, loop, logger);
        std::vector<tollary::plugin::fetch_job> jobs;
        for (int i = 1; i <= elements; ++i)
            jobs.push_back(std::make_shared<tollary::plugin::fetch_job_impl>(
                tollary::plugin::fetch_job_impl{"/db/" + std::to_string(i), {}}));
        fetcher.enqueue_all(std::move(jobs));
        state.ResumeTiming();
        // The pass places through the loop, which this thread runs, as the
        // engine's thread does, until the pass is over.
        std::atomic<bool> over{false};
        std::thread pass([&] {
            fetcher.iterate();
            over = true;
            loop->notify();
        });
        while (!over) loop->process(kerrow::timedelta::milliseconds(10));
        pass.join();
        while (loop->process(kerrow::timedelta::zero())) {
        }
        state.PauseTiming();
        trevo::document_lock lock(doc);
        std::uint64_t const placed = trevo::node(doc->first_child()->child("db"))->number_of_children();
        if (placed != static_cast<std::uint64_t>(elements)) throw std::runtime_error("placed " + std::to_string(placed));
        state.ResumeTiming();
    }
}

void BM_fetch_sqlite(benchmark::State& state) {
    fetch_all(state, shared().sqlite_session, "sqlite:" + shared().sqlite_file);
}
BENCHMARK(BM_fetch_sqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_reference_sqlite3_client(benchmark::State& state) {
    std::string const query =
        "SELECT id, content FROM plakat_data WHERE id IN (" + id_list() + ") ORDER BY id;\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(run_program({"/usr/bin/sqlite3", "-batch", shared().sqlite_file}, query));
}
BENCHMARK(BM_reference_sqlite3_client)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The procedure's query over the C API: prepared, the ids bound, every
// row's id and content taken out, as a program that needs the rows would;
// with `parse`, each row's content also goes through a bare Expat parser
// (the fetch's parse of every row, without a tree to place it in).
void sqlite_capi_rows(benchmark::State& state, bool parse) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(shared().sqlite_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open the SQLite file");
    std::string const ids = id_list();
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT id, content FROM plakat_data WHERE id IN (SELECT value FROM "
                               "json_each('[' || ?1 || ']')) ORDER BY id",
                               -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_bind_text(statement, 1, ids.c_str(), static_cast<int>(ids.size()), SQLITE_STATIC);
        std::vector<std::pair<std::int64_t, std::string>> rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, 1));
            rows.emplace_back(sqlite3_column_int64(statement, 0),
                              std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, 1))));
            if (parse) {
                std::string const& content = rows.back().second;
                XML_Parser parser = XML_ParserCreate(nullptr);
                XML_SetElementHandler(
                    parser, [](void*, XML_Char const*, XML_Char const**) {}, [](void*, XML_Char const*) {});
                XML_SetCharacterDataHandler(parser, [](void*, XML_Char const*, int) {});
                bool const ok =
                    XML_Parse(parser, content.data(), static_cast<int>(content.size()), XML_TRUE) == XML_STATUS_OK;
                XML_ParserFree(parser);
                if (!ok) throw std::runtime_error("a row is no XML");
            }
        }
        sqlite3_finalize(statement);
        if (rows.size() != static_cast<std::size_t>(elements)) throw std::runtime_error("rows missing");
        benchmark::DoNotOptimize(rows.data());
    }
    sqlite3_close(db);
}

void BM_reference_sqlite_capi(benchmark::State& state) { sqlite_capi_rows(state, false); }
BENCHMARK(BM_reference_sqlite_capi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

void BM_reference_sqlite_capi_expat(benchmark::State& state) { sqlite_capi_rows(state, true); }
BENCHMARK(BM_reference_sqlite_capi_expat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// The database part of a pass alone: the session's rows for the same ids,
// nothing parsed or placed (the share of the SQL layer in the fetch).
void BM_session_rows_sqlite(benchmark::State& state) {
    std::vector<int> ids;
    for (int i = 1; i <= elements; ++i) ids.push_back(i);
    for (auto _ : state) {
        std::vector<tollary::storeback::db_result> const rows = shared().sqlite_session->get_data_list(ids);
        if (rows.size() != static_cast<std::size_t>(elements)) throw std::runtime_error("rows missing");
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_session_rows_sqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

void BM_fetch_postgresql(benchmark::State& state) { fetch_all(state, shared().pg_session, shared().pg_uri); }
BENCHMARK(BM_fetch_postgresql)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_reference_psql_client(benchmark::State& state) {
    std::string const query =
        "SELECT id, content FROM plakat_data WHERE id IN (" + id_list() + ") ORDER BY id;\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(run_program({"/usr/bin/psql", "-X", "-q", "-A", "-t", shared().pg_uri}, query));
}
BENCHMARK(BM_reference_psql_client)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    shared(); // fill both databases before any timing
    bench_support::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (auto const& [ours, reference, what] :
         {std::tuple{"BM_fetch_sqlite", "BM_reference_sqlite3_client", "SQLite, fetch and place vs sqlite3"},
          std::tuple{"BM_fetch_postgresql", "BM_reference_psql_client", "PostgreSQL, fetch and place vs psql"}}) {
        double const a = reporter.find(ours), b = reporter.find(reference);
        if (a > 0 && b > 0)
            std::printf("%s: %.2fx the client's time (%d elements of about 1 kB)\n", what, a / b, elements);
    }
    double const fetch = reporter.find("BM_fetch_sqlite"), capi = reporter.find("BM_reference_sqlite_capi");
    double const rows = reporter.find("BM_session_rows_sqlite");
    if (rows > 0 && capi > 0)
        std::printf("SQLite, the session's rows alone vs the C API: %.2fx (parsing and placing: %.1f ms)\n",
                    rows / capi, fetch - rows);
    if (fetch > 0 && capi > 0) std::printf("ratio: db_fetch_sqlite_vs_capi %.3f\n", fetch / capi);
    // The same work on both sides: the rows read and each one parsed.
    double const capi_expat = reporter.find("BM_reference_sqlite_capi_expat");
    if (fetch > 0 && capi_expat > 0) std::printf("ratio: db_fetch_sqlite_vs_capi_expat %.3f\n", fetch / capi_expat);
    benchmark::Shutdown();
    return 0;
}
