#pragma once

// A fresh database per test, on SQLite (a file in a temp folder) or on the
// PostgreSQL cluster of the test run (TOLLARY_TEST_PG, a URI of its
// maintenance database), filled and read by the backends' own clients,
// sqlite3 and psql. Test names end in "/sqlite" or "/postgresql" (see
// backend_name), which is how CTest tells the cluster's cases apart.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dbtest {

enum class backend { sqlite, postgresql };

inline std::string backend_name(backend b) { return b == backend::sqlite ? "sqlite" : "postgresql"; }

inline void PrintTo(backend b, std::ostream* os) { *os << backend_name(b); }

struct backend_names {
    std::string operator()(testing::TestParamInfo<backend> const& info) const { return backend_name(info.param); }
};

struct process_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program (no shell) with `input` on its standard input.
inline process_result run_process(std::vector<std::string> const& args, std::string const& input) {
    // Made before the fork: the child of a process with threads must not
    // allocate (another thread may hold the allocator's lock for good).
    std::vector<char*> argv;
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in[2], out[2], err[2];
    if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe failed");
    pid_t const pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Small scripts: write all, then read both outputs to the end.
    std::size_t written = 0;
    while (written < input.size()) {
        ssize_t const n = ::write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    process_result r;
    auto drain = [](int fd, std::string& into) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    };
    drain(out[0], r.out);
    drain(err[0], r.err);
    ::waitpid(pid, &r.status, 0);
    return r;
}

// The URI of the cluster's maintenance database; the test fails without it.
inline std::string cluster_uri() {
    char const* uri = std::getenv("TOLLARY_TEST_PG");
    if (!uri || !*uri) throw std::runtime_error("TOLLARY_TEST_PG is not set: run the tests through ctest, which "
                                                "starts the PostgreSQL cluster (fixture postgresql)");
    return uri;
}

// The URI with another database name.
inline std::string with_database(std::string const& uri, std::string const& name) {
    std::size_t const query = uri.find('?');
    std::string const base = uri.substr(0, query);
    std::size_t const slash = base.rfind('/');
    return base.substr(0, slash + 1) + name + (query == std::string::npos ? "" : uri.substr(query));
}

class test_database {
public:
    explicit test_database(backend b) : backend_(b) {
        static std::atomic<int> counter{0};
        std::string const id = std::to_string(::getpid()) + "_" + std::to_string(counter++);
        if (b == backend::sqlite) {
            std::string pattern = (std::filesystem::temp_directory_path() / "dbtest-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
            dir_ = pattern;
            file_ = dir_ / "test.sqlite";
            sql("SELECT 1;"); // makes the file
        } else {
            name_ = "t_" + id;
            admin("CREATE DATABASE " + name_ + ";");
        }
    }
    ~test_database() {
        if (backend_ == backend::sqlite) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        } else {
            try {
                admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE);");
            } catch (std::exception const& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
    test_database(test_database const&) = delete;
    test_database& operator=(test_database const&) = delete;

    backend kind() const { return backend_; }
    std::string tnsname() const {
        return backend_ == backend::sqlite ? "sqlite:" + file_.string() : with_database(cluster_uri(), name_);
    }
    std::filesystem::path const& file() const { return file_; }
    std::filesystem::path const& dir() const { return dir_; }

    // Runs the script through sqlite3 or psql (stopping at the first
    // error, which fails the test); the rows as lines of "|"-separated
    // fields.
    std::string sql(std::string const& script) const {
        process_result r =
            backend_ == backend::sqlite
                // A writer that meets a reader waits, as producers do.
                ? run_process({"/usr/bin/sqlite3", "-batch", "-bail", "-cmd", ".timeout 20000", file_.string()},
                              script)
                : run_process({"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", tnsname()}, script);
        if (r.status != 0) throw std::runtime_error("the client failed on '" + script + "': " + r.err);
        return r.out;
    }
    // A stored function that returns the rows of `select`, whose ?1, ?2, ...
    // are its arguments: on SQLite a body in dbdrv_procedures, on
    // PostgreSQL a function (arguments `pg_arguments`, such as "text,
    // integer") returning a refcursor; a schema-qualified name makes the
    // schema when missing.
    void define_function(std::string const& name, std::string const& pg_arguments, std::string const& select) const {
        if (backend_ == backend::sqlite) {
            sql("CREATE TABLE IF NOT EXISTS dbdrv_procedures (name TEXT PRIMARY KEY, body TEXT);\n"
                "INSERT OR REPLACE INTO dbdrv_procedures VALUES (" +
                literal(name) + ", " + literal(select) + ");");
            return;
        }
        std::string body;
        for (std::size_t i = 0; i < select.size(); ++i)
            body += (select[i] == '?' && i + 1 < select.size() && std::isdigit(static_cast<unsigned char>(select[i + 1])))
                        ? '$'
                        : select[i];
        std::string script;
        if (auto dot = name.find('.'); dot != std::string::npos)
            script += "CREATE SCHEMA IF NOT EXISTS " + name.substr(0, dot) + ";\n";
        script += "CREATE OR REPLACE FUNCTION " + name + "(" + pg_arguments +
                  ") RETURNS refcursor LANGUAGE plpgsql AS $f$ DECLARE c refcursor; BEGIN OPEN c FOR " + body +
                  "; RETURN c; END $f$;";
        sql(script);
    }
    static std::string literal(std::string const& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }

    // Takes the database away from new connections (and, on PostgreSQL,
    // from the open ones): the SQLite file is moved aside.
    void stop() {
        if (backend_ == backend::sqlite) {
            std::filesystem::rename(file_, dir_ / "away.sqlite");
        } else {
            admin("ALTER DATABASE " + name_ + " ALLOW_CONNECTIONS false;");
            admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name_ + "';");
        }
    }
    void start() {
        if (backend_ == backend::sqlite)
            std::filesystem::rename(dir_ / "away.sqlite", file_);
        else
            admin("ALTER DATABASE " + name_ + " ALLOW_CONNECTIONS true;");
    }
    // Ends the open PostgreSQL connections to this database.
    void kill_connections() {
        if (backend_ == backend::postgresql)
            admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name_ + "';");
    }

    // A tnsname of the same kind that names nothing.
    std::string missing_tnsname() const {
        return backend_ == backend::sqlite ? "sqlite:" + (dir_ / "missing.sqlite").string()
                                           : with_database(cluster_uri(), name_ + "_missing");
    }

private:
    void admin(std::string const& script) const {
        process_result r = run_process({"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                                        cluster_uri()},
                                       script);
        if (r.status != 0) throw std::runtime_error("psql failed on '" + script + "': " + r.err);
    }

    backend backend_;
    std::filesystem::path dir_;
    std::filesystem::path file_;
    std::string name_;
};

} // namespace dbtest
