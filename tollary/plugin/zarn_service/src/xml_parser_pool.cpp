#include "zarn_service/xml_parser_pool.hpp"

#include "trevo/treeutil/xml.hpp"

#include <boost/asio/post.hpp>

#include <pthread.h>

namespace tollary::plugin::quenby {

xml_parser_pool::xml_parser_pool(trevo::document doc, kerrow::logger_ptr logger, std::size_t threads)
    : doc_(std::move(doc)), logger_(std::move(logger)), guard_(boost::asio::make_work_guard(io_)) {
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "zarn xml parse");
            io_.run();
        });
    }
}

xml_parser_pool::~xml_parser_pool() { stop(); }

void xml_parser_pool::parse(std::string text, parsed_function parsed) {
    if (!guard_) return;
    boost::asio::post(io_, [this, text = std::move(text), parsed = std::move(parsed)]() {
        // An exception must not end the pool thread: a failed parse is the
        // null node.
        trevo::node element;
        try {
            // The parser writes its complaint to this thread's logging context.
            kerrow::scoped_logger_context context(logger_);
            element = trevo::treeutil::xml_to_element(doc_, text);
        } catch (std::exception const& e) {
            logger_->log(20, std::string("XML parsing failed: ") + e.what() + "\n");
        }
        try {
            parsed(std::move(element));
        } catch (std::exception const& e) {
            logger_->log(20, std::string("Handing on a parsed element failed: ") + e.what() + "\n");
        }
    });
}

void xml_parser_pool::stop() {
    if (!guard_) return;
    guard_.reset();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

} // namespace tollary::plugin::quenby
