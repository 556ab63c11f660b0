// Keep-alive GETs of /coffee (the 418 teapot) against the real scheduler's
// HTTP interface, driven by wrk; in the same run nginx-light on another
// loopback port answers `return 418` to the same load as the reference,
// and the ratio is printed (`ratio: http_vs_nginx`). Both answers carry
// Server, Date, Content-Type text/plain, Content-Length and the same body;
// nginx adds its Connection field and names no reason phrase (155 bytes
// against webhall's 151, nginx's version left out of its Server field).
//
//   webhall_bench [--connections 16] [--threads 2] [--seconds 5]
//
// The scheduler is bin/scheduler beside bin/bench with the plug-ins of
// bin/plugin; wrk and nginx-light come from scripts/install-bench-deps.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "bench_support.hpp"

namespace {

using bench_support::child_process;
using bench_support::free_port;

namespace fs = std::filesystem;


// Requests per second from wrk's report.
double run_wrk(int port, int threads, int connections, int seconds) {
    std::string const command = "wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
                                std::to_string(seconds) + "s http://127.0.0.1:" + std::to_string(port) + "/coffee";
    std::string const out = bench_support::run_command(command).output;
    std::printf("%s", out.c_str());
    auto const at = out.find("Requests/sec:");
    if (at == std::string::npos)
        throw std::runtime_error("wrk gave no rate");
    return std::stod(out.substr(at + 13));
}

} // namespace

int main(int argc, char** argv) {
    int connections = 16, threads = 2, seconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const a = argv[i];
        int const v = std::atoi(argv[i + 1]);
        if (a == "--connections")
            connections = v;
        else if (a == "--threads")
            threads = v;
        else if (a == "--seconds")
            seconds = v;
    }
    fs::path const bin = fs::canonical("/proc/self/exe").parent_path().parent_path();
    fs::path const dir = fs::temp_directory_path() / ("webhall_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir / "data");
    int const port = free_port(), nginx_port = free_port(), crash_port = free_port();
    {
        std::ofstream doc(dir / "data" / "doc.xml");
        doc << "<entry><scheduler><crashtrail_server_port>" << crash_port
            << "</crashtrail_server_port>" << bench_support::listeners(0, port, 0)
            << "</scheduler><logic><entry name=\"init\"/></logic>"
               "<config><webhall><root/><coffee id=\"coffee\"/></webhall></config></entry>";
        std::ofstream conf(dir / "nginx.conf");
        std::string const d = dir.string();
        conf << "master_process off; daemon off; pid " << d << "/nginx.pid; error_log " << d
             << "/error.log; events { worker_connections 1024; } http { access_log off; client_body_temp_path " << d
             << "/b; proxy_temp_path " << d << "/p; fastcgi_temp_path " << d << "/f; uwsgi_temp_path " << d
             << "/u; scgi_temp_path " << d << "/s; server_tokens off; default_type text/plain; server { listen 127.0.0.1:"
             << nginx_port << "; location / { return 418 \"Short and stout\\n\"; } } }\n";
    }
    ::setenv("TOLLARY_LOCK_FILE", (dir / "lock").c_str(), 1);
    child_process scheduler({(bin / "scheduler").string(), "-a", (dir / "data").string(),
                             (dir / "data" / "doc.xml").string()},
                            dir / "scheduler.log");
    child_process nginx({"/usr/sbin/nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string()},
                        dir / "nginx.out");
    int rc = 0;
    try {
        if (!scheduler.wait_for_port(port, std::chrono::seconds(10)) ||
            !nginx.wait_for_port(nginx_port, std::chrono::seconds(10)))
            throw std::runtime_error("a server did not open its port; see " + dir.string());
        std::printf("== webhall (port %d)\n", port);
        double const ours = run_wrk(port, threads, connections, seconds);
        std::printf("== nginx-light return 418 (port %d)\n", nginx_port);
        double const reference = run_wrk(nginx_port, threads, connections, seconds);
        std::printf("ratio      connections=%d webhall/nginx requests per second %.3f (%.0f / %.0f)\n", connections,
                    ours / reference, ours, reference);
        std::printf("ratio: http_vs_nginx %.3f\n", ours / reference);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "webhall_bench: %s\n", e.what());
        rc = 1;
    }
    scheduler.stop();
    nginx.stop();
    fs::remove_all(dir);
    return rc;
}
