#pragma once

// The threads on which a namespace handler parses fetched element
// documents, off the engine thread: an I/O context of its own kept running
// by a work guard, and 5 threads running it. A parse builds a detached
// element of the document and touches nothing else of the tree.

#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tollary::plugin::quenby {

class xml_parser_pool {
public:
    using parsed_function = std::function<void(trevo::node)>;

    xml_parser_pool(trevo::document doc, kerrow::logger_ptr logger, std::size_t threads = 5);
    // stop().
    ~xml_parser_pool();
    xml_parser_pool(xml_parser_pool const&) = delete;
    xml_parser_pool& operator=(xml_parser_pool const&) = delete;

    // Queues one parse; `parsed` runs on the pool thread with the new
    // element, or with the null node when the text is not well-formed XML
    // (after the level-20 line "XML parsing failed: " and the reason on the
    // handler's logger).
    void parse(std::string text, parsed_function parsed);

    // Lets the threads finish the parses already queued and joins them;
    // later parses are dropped. Idempotent.
    void stop();

private:
    trevo::document doc_;
    kerrow::logger_ptr logger_;
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    std::vector<std::thread> threads_;
};

} // namespace tollary::plugin::quenby
