/*
 * Forwards calls from a filter handle to the implementation it wraps, timing each flatten and
 * reporting the slow ones. The settings node is stored in the implementation. flatten() and
 * ready_ahead() need an implementation, while settings() gives a null node without one.
 */
#include "sequencer/filter.hpp"

#include <chrono>
#include <iostream>

#include "item_access.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow/xml/xml_writer.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule {

filter_impl::~filter_impl() = default;

// The default does nothing ahead of time: it returns false and drops the callback uncalled.
bool filter_impl::ready_ahead(item, std::function<void()>) { return false; }

filter::filter(filter_impl* impl, trevo::node const& settings) : p_(impl) {
    if (p_) p_->settings_ = settings;
}

filter::~filter() = default;

trevo::node filter::settings() const { return p_ ? p_->settings_ : trevo::node::null; }

namespace {

void report_slow_filter(item const& i, std::int64_t microseconds, std::string const& result) {
    kerrow::logger_ptr logger = kerrow::get_logger_context();
    bool const warn = logger->should_log(30);
    trevo::node element = i.element();
    if (warn) logger->stream(30) << "WARN " << trevo::treeutil::path(element) << ": Flatten took " << microseconds
                                 << "us.\n";
    if (warn) logger->stream(30) << "    subtree: ";
    {
        // The element as it stands, without filters.
        kerrow::xml::xml_ostream stream(std::clog);
        kerrow::xml::compact_xml_writer writer(stream);
        flatten_tree_producer(sequencer(), item()).traverse(&writer, element);
    }
    if (warn) logger->stream(30) << "\n    result: \"";
    write_escaped_text(std::clog, result);
    if (warn) logger->stream(30) << "\"\n";
    // The item dump is the bulkiest part, so it has its own, higher level.
    if (logger->should_log(85)) i.dump();
}

} // namespace

std::string filter::flatten(item i) const {
    // Elapsed time on the monotonic clock: a wall-clock step must not make
    // a quick filter look slow.
    auto const start = std::chrono::steady_clock::now();
    std::string result = p_->flatten(i);
    auto const took =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    // The limit is one second in microseconds: 1000000 passes quietly, 1000001 is reported. The
    // report only reads the result, which is returned unchanged.
    if (took > 1000000) report_slow_filter(i, took, result);
    return result;
}

bool filter::ready_ahead(item i, std::function<void()> done) const { return p_->ready_ahead(std::move(i), std::move(done)); }

} // namespace tollary::schedule
