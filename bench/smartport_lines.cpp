// W and U lines per second over a pty pair. A controller thread on the
// master side writes the lines (pages 1..N written from a template, then
// one field of each updated) and reads until every line's "*\r\n" came
// back; the handler (smartport_impl on the slave side, software flow
// control as configured, in an engine of the plug-in test host that the
// main thread drives) acknowledges and runs each. Reference, in the same
// run: the same bytes through a plain echo on a second pty pair (a thread
// writes back what it reads), the controller waiting for all of them.
// Prints the median lines per second of each (echo 9 runs, handler 3, each
// on a fresh pty and a fresh engine) and the ratio (echo / handler).
//
//   smartport_lines_bench [pages]

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "kerrow/testing/pty_pair.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "smartport_core/smartport_impl.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace tollary;
using schedule::testing::plugin_test_host;
namespace tu = trevo::treeutil;
using clock_type = std::chrono::steady_clock;

using pty = kerrow::testing::pty_pair;

std::string lines(int pages) {
    std::string out;
    for (int i = 1; i <= pages; ++i) out += "W\\" + std::to_string(i) + "\\5\\page " + std::to_string(i) + "\\a\\b\\\\\r\n";
    for (int i = 1; i <= pages; ++i) out += "U\\" + std::to_string(i) + "\\2\\value " + std::to_string(i) + "\\\\\r\n";
    return out;
}

// Writes the bytes and reads until `expected` bytes came back; seconds.
double controller(int fd, std::string const& bytes, std::size_t expected) {
    auto const start = clock_type::now();
    std::size_t sent = 0, received = 0;
    char buffer[65536];
    while (received < expected) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 30000) <= 0) {
            std::fprintf(stderr, "controller: stalled after %zu of %zu bytes\n", received, expected);
            std::exit(1);
        }
        if ((p.revents & POLLOUT) && sent < bytes.size()) {
            ssize_t const w = ::write(fd, bytes.data() + sent, std::min<std::size_t>(bytes.size() - sent, 1024));
            if (w > 0) sent += static_cast<std::size_t>(w);
        }
        if (p.revents & POLLIN) {
            ssize_t const r = ::read(fd, buffer, sizeof buffer);
            if (r > 0) received += static_cast<std::size_t>(r);
        }
    }
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double echo(std::string const& bytes) {
    pty p(pty::in_process);
    std::atomic<bool> stop{false};
    std::thread far([&] {
        char buffer[65536];
        std::size_t echoed = 0;
        while (echoed < bytes.size()) {
            ssize_t const r = ::read(p.device_fd(), buffer, sizeof buffer);
            if (r <= 0) return;
            for (ssize_t done = 0; done < r;) {
                ssize_t const w = ::write(p.device_fd(), buffer + done, static_cast<std::size_t>(r - done));
                if (w <= 0) return;
                done += w;
            }
            echoed += static_cast<std::size_t>(r);
        }
    });
    double const seconds = controller(p.far_fd(), bytes, bytes.size());
    far.join();
    return seconds;
}

double handler(std::string const& bytes, int line_count) {
    pty p(pty::in_process);
    plugin_test_host host(
        "<entry><scheduler><log_level>20</log_level><handler name=\"ii\"><entry name=\"port\">" + p.device +
        "</entry><entry name=\"baudrate\">115200</entry><entry name=\"element_path\">/data/pages</entry>"
        "<entry name=\"templates_lookup\"><entry>/templates</entry></entry></handler></scheduler>"
        "<data><pages/></data><leaves><entry name=\"t\"><entry name=\"plexo\"/></entry></leaves>"
        "<templates><entry name=\"5\"><entry name=\"layers\"><selector><ref>/leaves/t</ref></selector>"
        "</entry></entry></templates></entry>");
    host.start();
    std::shared_ptr<plugin::smartport::smartport_impl> impl;
    host.with_document([&](trevo::node const& root) {
        impl = std::make_shared<plugin::smartport::smartport_impl>(host.engine(), tu::get_entry(root, "/scheduler/ii"));
        impl->initialize_with_retry();
    });
    if (!impl->link()) {
        std::fprintf(stderr, "no link: %s\n", host.attribute("/scheduler/ii", "status").c_str());
        std::exit(1);
    }
    std::atomic<bool> done{false};
    double seconds = 0;
    std::thread c([&] {
        seconds = controller(p.far_fd(), bytes, 3u * static_cast<std::size_t>(line_count));
        done = true;
    });
    while (!done) host.settle();
    c.join();
    if (!host.exists("/data/pages/" + std::to_string(line_count / 2)) ||
        host.attribute("/scheduler/ii", "status") != "good: field updated")
        std::fprintf(stderr, "the pages were not all written: %s\n", host.attribute("/scheduler/ii", "status").c_str());
    host.with_document([&](trevo::node const&) { impl.reset(); });
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    int const pages = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::string const bytes = lines(pages);
    int const count = 2 * pages;
    auto const median = [](int runs, auto run) {
        std::vector<double> seconds;
        for (int i = 0; i < runs; ++i) seconds.push_back(run());
        std::sort(seconds.begin(), seconds.end());
        return seconds[seconds.size() / 2];
    };
    double const reference = median(9, [&] { return echo(bytes); });
    double const measured = median(3, [&] { return handler(bytes, count); });
    std::printf("smartport: %d lines (%d W, %d U), %zu bytes over a pty pair\n", count, pages, pages, bytes.size());
    std::printf("  plain pty echo : %10.0f lines/s (%.3f s)\n", count / reference, reference);
    std::printf("  handler        : %10.0f lines/s (%.3f s)\n", count / measured, measured);
    std::printf("  ratio (echo / handler): %.1f\n", measured / reference);
    return 0;
}
