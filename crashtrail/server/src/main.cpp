// scheduler-crashtrail <port> <pid>: answers stack-trace requests for the
// threads of one process over a local TCP connection.
#include "crashtrail/server/json_protocol.hpp"
#include "crashtrail/server/server.hpp"
#include "kerrow/crashtrail/stack_list.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/program_options.hpp>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

namespace po = boost::program_options;
using namespace tollary::crashtrail::detail::crashtrail_server;

namespace {

enum class command_line { serve, done, rejected };

// Fills port and pid only when it returns serve; with the other two results they keep the caller's
// values.
command_line parse_command_line(int argc, char** argv, std::uint16_t& port, std::uint32_t& pid) {
    po::options_description options;
    options.add_options()
        ("help,h", "produce help message")
        ("port", po::value<std::uint16_t>()->required(), "server port")
        ("pid", po::value<std::uint32_t>()->required(), "target process id");
    po::positional_options_description positional;
    // Bare arguments fill the options in order, so "8596 812" reads as --port 8596 --pid 812; a
    // third one is an error and ends as rejected.
    positional.add("port", 1).add("pid", 1);

    auto usage = [&] { std::cout << "Usage: " << argv[0] << " [-h] <port> <pid>\n" << options; };
    try {
        po::variables_map values;
        po::store(po::command_line_parser(argc, argv).options(options).positional(positional).run(), values);
        if (values.count("help")) {
            usage();
            return command_line::done;
        }
        // Required options are checked here and not in store(), which is why the help branch comes
        // first: -h alone works without a port and a pid.
        po::notify(values);
        port = values["port"].as<std::uint16_t>();
        pid = values["pid"].as<std::uint32_t>();
        return command_line::serve;
    } catch (po::error const& e) {
        std::cerr << "ERROR: " << e.what() << "\n\n";
        usage();
        return command_line::rejected;
    }
}

std::string list_stack(std::uint32_t thread_id, std::uint32_t process_id) {
    try {
        kerrow::crashtrail::stack_list list(thread_id, process_id);
        std::ostringstream out;
        out << list;
        return out.str();
    } catch (kerrow::crashtrail::crashtrail_error const& e) {
        // Translated because handle_request answers a trace_error with an error reply; the
        // library's own type would pass through it and leave the client without an answer.
        throw trace_error(e.what());
    }
}

} // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::uint32_t pid = 0;
    switch (parse_command_line(argc, argv, port, pid)) {
    case command_line::rejected: return EXIT_FAILURE;
    case command_line::done: return EXIT_SUCCESS;
    case command_line::serve: break;
    }

    try {
        auto protocol =
            std::make_shared<json_protocol>([pid](std::uint32_t thread_id) { return list_stack(thread_id, pid); });
        boost::asio::io_context io;
        server listener(io, port, protocol);
        listener.start_accept();
        // The constructor has already bound and listened, so a reader of this line can connect at
        // once. It names the real port even when 0 was asked for, and the flush matters when the
        // output is a pipe.
        std::cout << "Crashtrail server is listening to port " << listener.port() << ".\n" << std::flush;
        // Accepting never ends (a failed accept is tried again), so the loop
        // never runs out of work; a handler's exception is reported and the
        // loop goes on.
        for (;;) {
            // run() may be called again after a handler has thrown, without a restart(); the
            // handlers still queued are kept.
            try {
                io.run();
                break;
            } catch (std::exception const& e) {
                std::cerr << "[error] " << e.what() << std::endl;
            }
        }
        return EXIT_SUCCESS;
    } catch (std::exception const& e) {
        std::cerr << "[exception] " << e.what() << std::endl;
        return EXIT_FAILURE;
    }
}
