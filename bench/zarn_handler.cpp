// The client-product namespace handler in a whole engine (the plug-in test
// host): 5,000 demands for elements below its prefix, each fetched over
// HTTP from a local keep-alive server, parsed on the handler's threads and
// placed in the tree, until every element is there; against the curl
// command-line tool fetching the same 5,000 URLs with up to 1,000
// transfers at once (the reference). Prints both times and the ratio.
//
//   zarn_handler_bench [elements]
//
// Measured (RelWithDebInfo, shared machine at load 30-40): the handler
// 1.5-1.9 s against curl 0.7-0.9 s (ratio 2.0-2.6).

#include "zarn_service/zarn_handler.hpp"

#include "kerrow/curl_core.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "bench_support.hpp"
#include "http_stand_in.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace quenby = tollary::plugin::quenby;
namespace trevo = tollary::trevo;
namespace tu = trevo::treeutil;
using asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

// Answers /elements/ID with a small element document named ID.
void element_answer(bench_support::http_stand_in::request const& request,
                    bench_support::http_stand_in::response& response) {
    std::string const target(request.target());
    std::string const id = target.substr(target.rfind('/') + 1);
    response.set(bhttp::field::content_type, "application/xml");
    response.body() = "<element name=\"" + id + "\"><entry name=\"title\">Element " + id +
                      "</entry><entry name=\"fields\"><entry name=\"a\">1</entry><entry name=\"b\">2"
                      "</entry></entry></element>";
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Seconds until all `count` elements stand below /q; negative on failure.
double handler_run(int port, int count) {
    tollary::schedule::testing::plugin_test_host host("<entry><data/></entry>");
    host.start();
    auto logger = std::make_shared<kerrow::line_logger>("zarn", 0);
    auto curl = std::make_shared<kerrow::curl_core>(logger, host.engine().asio());
    std::string const base = "http://127.0.0.1:" + std::to_string(port);
    quenby::service_collection entry(quenby::service_link("id", base + "/elements/{id}", "application/xml"), "/q",
                                     "element");
    std::shared_ptr<quenby::zarn_handler> handler;
    host.with_document([&](trevo::node) {
        handler = std::make_shared<quenby::zarn_handler>(logger, host.document(), "/q", entry,
                                                         host.engine().get_low_pri_task_serializer(), 0, curl, false);
        host.document()->namespace_manager()->add_handler("/q", handler);
        return 0;
    });
    auto const start = clock_type::now();
    host.with_document([&](trevo::node) {
        for (int i = 0; i < count; ++i) {
            trevo::node n = host.insert("/data", "<entry/>");
            host.document()->async_fetch("/q/" + std::to_string(i), n);
        }
        return 0;
    });
    auto placed = [&] {
        return host.with_document([&](trevo::node root) {
            trevo::node q = tu::get_entry(root, "/q");
            return q ? static_cast<int>(q->number_of_children()) : 0;
        });
    };
    bool const done = host.settle_until([&] { return placed() >= count; }, 600000);
    double const elapsed = seconds_since(start);
    host.with_document([&](trevo::node) {
        host.document()->namespace_manager()->remove_handler("/q");
        handler.reset();
        return 0;
    });
    host.settle();
    curl.reset();
    return done ? elapsed : -1;
}

double curl_run(int port, int count) {
    std::string const cmd = "curl --silent --no-progress-meter --fail --parallel --parallel-max 1000 "
                            "\"http://127.0.0.1:" +
                            std::to_string(port) + "/elements/[0-" + std::to_string(count - 1) + "]\" > /dev/null";
    auto const start = clock_type::now();
    int const rc = bench_support::run_command(cmd).status;
    double const elapsed = seconds_since(start);
    return rc == 0 ? elapsed : -1;
}

} // namespace

int main(int argc, char** argv) {
    int const count = argc > 1 ? std::atoi(argv[1]) : 5000;
    bench_support::http_stand_in server(4, element_answer);
    double const reference = curl_run(server.port(), count);
    double const handler = handler_run(server.port(), count);
    if (reference < 0 || handler < 0) {
        std::fprintf(stderr, "a run failed (curl %.3f s, handler %.3f s)\n", reference, handler);
        return 1;
    }
    std::printf("%d elements: handler (fetch, parse, place) %.3f s, curl --parallel-max 1000 %.3f s, ratio %.2f\n",
                count, handler, reference, handler / reference);
    return 0;
}
