// The databases of the database benches: in a temporary folder an SQLite
// file and a private PostgreSQL cluster (tests/peers/pg_cluster.py, on a
// free port) filled by the same script, each with its own further script
// (the stored procedures), and libstoreback.so from bin/ to make sessions
// of either. The cluster stops and the folder goes with the object.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "bench_support.hpp"
#include "dbapi/loaders.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/os/fileutil.hpp"

namespace bench_support {

class db_fixture {
public:
    // TOLLARY_SOURCE_DIR: the source tree, where the cluster's script is.
    db_fixture(std::string const& name, std::string const& script, std::string const& sqlite_script,
               std::string const& pg_script) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        dir = pattern;
        // The cluster's server user must reach its folder inside.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        sqlite_file = (dir / "bench.sqlite").string();
        run_program({"/usr/bin/sqlite3", "-batch", "-bail", sqlite_file}, script + sqlite_script);
        pg_port = free_port();
        pg_state = (dir / "pg").string();
        run_program({"/usr/bin/python3", TOLLARY_SOURCE_DIR "/tests/peers/pg_cluster.py", "start", pg_state,
                     std::to_string(pg_port)},
                    "");
        pg_uri = "postgresql://tollary@127.0.0.1:" + std::to_string(pg_port) + "/postgres";
        run_program({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", pg_uri}, script + pg_script);

        tollary::plugin::zarn_oci::set_library_folder(kerrow::fileutil::exe_directory().parent_path());
        auto logger = std::make_shared<kerrow::line_logger>("", 0);
        factory.reset(tollary::storeback::load_storeback(logger, "storeback.dll"));
        if (!factory) throw std::runtime_error("no libstoreback.so");
    }
    ~db_fixture() {
        try {
            run_program({"/usr/bin/python3", TOLLARY_SOURCE_DIR "/tests/peers/pg_cluster.py", "stop", pg_state,
                         std::to_string(pg_port)},
                        "");
        } catch (std::exception const&) {
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    db_fixture(db_fixture const&) = delete;
    db_fixture& operator=(db_fixture const&) = delete;

    std::filesystem::path dir;
    std::string sqlite_file;
    std::string pg_uri;
    std::string pg_state;
    int pg_port = 0;
    std::unique_ptr<tollary::storeback::storeback> factory;
};

} // namespace bench_support
