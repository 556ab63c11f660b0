#include "twiglet/shared_line.hpp"

#include <ios>
#include <ostream>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "coro/spawn.hpp"
#include "coro/yield.hpp"
#include "kerrow/os/memory_give_back.hpp"
#include "kerrow/xml/xml_writer.hpp"
#include "twiglet/off_loop.hpp"
#include "twiglet/xml_streams.hpp"

namespace tollary::plugin::parlex {

namespace {
// Deep trees are walked on the maker's own stack: as much room as a thread
// has (reserved, not committed, until used).
constexpr std::size_t maker_stack = 8 * 1024 * 1024;

// Whether the subtree has more than `limit` nodes, counting no further.
bool more_nodes_than(trevo::node_data const& top, std::size_t limit) {
    // Children are counted before they are gathered: a list of a million
    // answers at once.
    std::size_t seen = 1;
    if (seen > limit) return true;
    std::vector<trevo::node_data const*> pending{&top};
    while (!pending.empty()) {
        trevo::node_data const* n = pending.back();
        pending.pop_back();
        if (!n->is_parent()) continue;
        auto const& children = n->get_children();
        seen += children.size();
        if (seen > limit) return true;
        for (auto const& c : children) pending.push_back(c.get());
    }
    return false;
}

// The line's bytes; false when its walk failed, whatever it threw (the
// text then holds what was written up to it, ended as a line). Nothing may
// leave the thread of a large walk.
bool write_line(trevo_message& line, std::string& text) {
    try {
        line.append_to(text);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

std::shared_ptr<shared_line_text>
shared_line_text::make_xml_line(boost::asio::io_context& io, std::string prefix, trevo::const_node_data_ptr snapshot,
                                std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer,
                                std::size_t loop_nodes) {
    auto made = std::make_shared<shared_line_text>();
    bool const large = snapshot && more_nodes_than(*snapshot, loop_nodes);
    auto line = std::make_shared<trevo_message>(std::move(prefix), std::move(snapshot), std::move(writer), -1);
    loop_strand const strand = boost::asio::make_strand(io);
    coro::spawn(
        on_strand{strand},
        [made, line, strand, large](coro::yield_context yield) {
            if (!large) return made->finish(!write_line(*line, made->text_));
            // A walk of a large subtree holds no lock and reads only the
            // immutable snapshot: it runs on a thread of its own.
            bool ok = false;
            run_off_loop(yield, strand, "event xml", [&] { ok = write_line(*line, made->text_); });
            made->finish(!ok);
        },
        coro::attributes(maker_stack));
    return made;
}

// Whoever holds the line last (a connection that wrote it, on the loop)
// hands a long text to the give-back thread.
shared_line_text::~shared_line_text() { kerrow::give_back(text_); }

std::shared_ptr<shared_line_text> shared_line_text::make_line(std::string text) {
    auto made = std::make_shared<shared_line_text>();
    made->text_ = std::move(text);
    made->text_ += "\r\n";
    made->finish(false);
    return made;
}

std::shared_ptr<shared_line_text> shared_line_text::make_line_off_loop(boost::asio::io_context& io,
                                                                       std::function<std::string()> frame) {
    auto made = std::make_shared<shared_line_text>();
    loop_strand const strand = boost::asio::make_strand(io);
    coro::spawn(
        on_strand{strand},
        [made, strand, frame = std::move(frame)](coro::yield_context yield) mutable {
            run_off_loop(yield, strand, "event text", [&] {
                made->text_ = frame();
                made->text_ += "\r\n";
                // What it read goes there too, not on the loop.
                frame = nullptr;
            });
            made->finish(false);
        },
        coro::attributes(maker_stack));
    return made;
}

void shared_line_text::finish(bool failed) {
    failed_ = failed;
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        complete_.store(true, std::memory_order_release);
        waiting.swap(waiting_);
    }
    for (auto& f : waiting) f();
}

void shared_line_text::when_complete(std::function<void()> f) {
    {
        std::lock_guard lock(mutex_);
        if (!complete_.load(std::memory_order_relaxed)) {
            waiting_.push_back(std::move(f));
            return;
        }
    }
    f();
}

std::shared_ptr<shared_line_text> shared_line_table::xml_line(boost::asio::io_context& io, std::string const& prefix,
                                                              trevo::const_node_data_ptr const& snapshot, bool pretty,
                                                              bool colours) {
    for (auto const& e : entries_)
        if (e.snapshot == snapshot && e.pretty == pretty && e.colours == colours && e.prefix == prefix) return e.text;
    auto text = shared_line_text::make_xml_line(io, prefix, snapshot, make_xml_writer(pretty, colours));
    entries_.push_back({prefix, snapshot, pretty, colours, text});
    return text;
}

shared_line::shared_line(std::shared_ptr<shared_line_text> text, std::size_t prefix_size)
    : text_(std::move(text)), counted_(text_->complete() ? text_->text().size() : prefix_size) {}

void shared_line::write(std::ostream& out) {
    std::string const& text = text_->text();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (text_->failed()) throw std::ios_base::failure("XML message could not be written");
}

bool shared_line::gather_into(std::string& text) {
    if (!made()) return false;
    text += text_->text();
    if (text_->failed()) throw std::ios_base::failure("XML message could not be written");
    return true;
}

} // namespace tollary::plugin::parlex
