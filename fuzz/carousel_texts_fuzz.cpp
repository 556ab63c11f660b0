// Feeds arbitrary texts to the carousel's readers of attribute values that
// operators and other handlers write: `ttl`, `runs`, `fps`, `duration`,
// `begin` and `end` (the time patterns), `minimum_loop_duration`. The input
// is split at line ends into those fields. Checks: no crash and no
// undefined behaviour, a frame rate that is a finite number above 0, a ttl
// that only ever falls and stays at 0 or above once it was, a run count
// that grows by one, and windows whose changes lie after the moment asked.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "carousel/carousel_element.hpp"
#include "carousel/entry_marks.hpp"
#include "carousel/time_window.hpp"
#include "element_library/add_timecode_offset.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tp = tollary::plugin;
namespace tt = tollary::trevo;
namespace ts = tollary::schedule;

namespace {

std::vector<std::string> fields(std::string const& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (out.size() < 7) {
        std::size_t const end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    out.resize(7);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::vector<std::string> const f = fields(text);
    auto logger = std::make_shared<kerrow::line_logger>("fuzz", 100);
    logger->set_log_target(std::make_shared<kerrow::memory_log_target>());
    kerrow::scoped_logger_context context(logger);
    // The pattern and duration reports go nowhere.
    struct : std::streambuf {
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    } discard;
    std::streambuf* const old = std::cerr.rdbuf(&discard);

    tt::scoped_document scope;
    tt::document doc = scope.document();
    {
        tt::document_lock lock(doc);
        doc->insert_before(tt::treeutil::xml_to_element(doc, "<entry><carousel name=\"c\"><x name=\"e\"/></carousel>"
                                                             "<handler name=\"h\"/></entry>"),
                           tt::node::null);
        tt::node const root(doc->first_child());
        tt::node const carousel(root->first_child());
        tt::node const e(carousel->first_child());
        tt::node const handler(carousel->next_sibling());

        // ttl and runs.
        e->set_attribute("ttl", f[0]);
        e->set_attribute("runs", f[1]);
        ts::item const entry_item(kerrow::weak_task_serializer(), e);
        if (!f[0].empty()) {
            std::int64_t const before = tp::entry_ttl(entry_item);
            tp::decrement_ttl(entry_item);
            std::int64_t const after = tp::entry_ttl(entry_item);
            if (before > 0 ? after != before - 1 : after != before) std::abort();
            if (tp::ttl_expired(entry_item) != (after == 0)) std::abort();
        }
        std::int64_t const runs = tp::parse_whole_number(f[1]).value_or(0);
        tp::mark_run("carousel_status", e);
        std::int64_t const counted = tp::parse_whole_number(e->get_attribute("runs")).value_or(-1);
        if (counted != (runs == INT64_MAX ? runs : runs + 1)) std::abort();

        // The frame rate and the duration at it.
        tt::node const fps = doc->create_element("fps");
        fps->insert_before(doc->create_text_node(f[2]), tt::node::null);
        carousel->insert_before(fps, tt::node::null);
        double const rate = tp::frame_rate(carousel);
        if (!std::isfinite(rate) || rate <= 0) std::abort();
        ts::moment const base(kerrow::time::from_seconds(1'704'067'200));
        (void)tp::add_timecode_offset(base, f[3], rate);

        // The window at a few moments.
        for (std::int64_t at : {std::int64_t(0), std::int64_t(1'704'067'200), std::int64_t(4'102'444'800)}) {
            tp::time_window const w = tp::evaluate_time_window(f[4], f[5], at, e);
            if (w.next_change != 0 && w.next_change < at) std::abort();
        }

        // The minimum loop duration.
        tt::node const minimum = doc->create_element("minimum_loop_duration");
        minimum->insert_before(doc->create_text_node(f[6]), tt::node::null);
        handler->insert_before(minimum, tt::node::null);
        (void)tp::minimum_loop_duration(handler);
    }
    std::cerr.rdbuf(old);
    return 0;
}
