#include "twiglet/shared_line.hpp"

#include <ios>
#include <ostream>
#include <streambuf>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/strand.hpp>

#include "coro/yield.hpp"
#include "kerrow/xml/xml_writer.hpp"
#include "twiglet/xml_streams.hpp"

namespace tollary::plugin::parlex {

namespace {
// Deep trees are walked on the maker's own stack: as much room as a thread
// has (reserved, not committed, until used).
constexpr std::size_t maker_stack = 8 * 1024 * 1024;
using strand_type = boost::asio::strand<boost::asio::io_context::executor_type>;
} // namespace

// Appends what the line's stream hands it to the text and lets the loop
// run once a turn is used up. The stream above swallows what a write
// raises, so the end of the loop (the coroutine unwound while it waits
// here) is marked and raised again once out of it.
class shared_line_text::turn_buffer final : public std::streambuf {
public:
    turn_buffer(std::string& text, strand_type strand, coro::yield_context& yield, std::chrono::microseconds turn)
        : text_(text), strand_(std::move(strand)), yield_(yield), turn_(turn), until_(clock::now() + turn) {}

    bool unwinding() const noexcept { return unwinding_; }

protected:
    std::streamsize xsputn(char const* bytes, std::streamsize n) override {
        text_.append(bytes, static_cast<std::size_t>(n));
        pause_if_due();
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        text_.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    using clock = std::chrono::steady_clock;
    static constexpr std::size_t check_every = 4096;

    void pause_if_due() {
        // The clock is read once per block of text, not per piece of a tag.
        if (unwinding_ || text_.size() < checked_at_ + check_every) return;
        checked_at_ = text_.size();
        if (clock::now() < until_) return;
        try {
            boost::asio::post(strand_, yield_);
        } catch (coro::forced_unwind const&) {
            unwinding_ = true;
            throw;
        }
        until_ = clock::now() + turn_;
    }

    std::string& text_;
    strand_type strand_;
    coro::yield_context& yield_;
    std::chrono::microseconds turn_;
    clock::time_point until_;
    std::size_t checked_at_ = 0;
    bool unwinding_ = false;
};

std::shared_ptr<shared_line_text>
shared_line_text::make_xml_line(boost::asio::io_context& io, std::string prefix, trevo::const_node_data_ptr snapshot,
                                std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer,
                                std::chrono::microseconds turn) {
    auto made = std::make_shared<shared_line_text>();
    auto line = std::make_shared<trevo_message>(std::move(prefix), std::move(snapshot), std::move(writer), -1);
    strand_type strand = boost::asio::make_strand(io);
    boost::asio::spawn(
        strand,
        [made, line, strand, turn](coro::yield_context yield) {
            turn_buffer buffer(made->text_, strand, yield, turn);
            std::ostream out(&buffer);
            bool failed = false;
            try {
                line->write(out);
            } catch (coro::forced_unwind const&) {
                throw;
            } catch (std::exception const&) {
                failed = true;
            }
            if (buffer.unwinding()) throw coro::forced_unwind();
            made->finish(failed);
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
