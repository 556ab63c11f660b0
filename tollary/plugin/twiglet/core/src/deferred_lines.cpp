#include "twiglet/deferred_lines.hpp"

#include <algorithm>
#include <new>
#include <ostream>

#include "kerrow/protocols/message.hpp"

namespace tollary::plugin::parlex {

namespace {

// Lines taken from the queue at once, and between two looks at the clock.
constexpr std::size_t batch = 16;
// A batch takes lines of changes up to about this many bytes, each one
// shorter than record_limit.
constexpr std::size_t batch_bytes = 16 * 1024;
constexpr std::size_t record_limit = 4 * 1024;
// What framing adds to a field besides its bytes: a blank and at most a
// "{N}" of 20 digits; a line adds CR LF.
constexpr std::size_t field_framing = 23;
constexpr std::size_t line_end = 2;
// The fields of a `set attribute` line.
constexpr std::size_t attribute_fields = 6;

} // namespace

deferred_line::deferred_line(std::vector<std::string> fields) : fields_(std::move(fields)) {
    for (auto const& f : fields_) size_ += f.size();
}

std::size_t deferred_line::attribute_size(std::string const& head, std::string_view step, std::string_view name,
                                          std::string_view value) noexcept {
    // As the fields "*", "set", "attribute", the path, name and value.
    std::size_t path = head.size();
    if (!step.empty()) path = (head == "/" ? 0 : head.size()) + 1 + step.size();
    return 13 + path + name.size() + value.size();
}

void deferred_line::frame_attribute(std::string& out, std::string const& head, std::string_view step,
                                    std::string_view name, std::string_view value, std::size_t size) {
    // The path as subentry_path gives it from the parent's.
    std::string path;
    if (step.empty()) {
        path = head;
    } else {
        path.reserve(head.size() + 1 + step.size());
        if (head != "/") path = head;
        path += '/';
        path += step;
    }
    std::string_view const fields[] = {"*", "set", "attribute", path, name, value};
    out += frame(fields, size);
}

void deferred_line::set_attribute_parts(std::shared_ptr<std::string const> head, std::string step, std::string name,
                                        std::string value) {
    size_ = attribute_size(*head, step, name, value);
    head_ = std::move(head);
    step_ = std::move(step);
    name_ = std::move(name);
    value_ = std::move(value);
}

std::shared_ptr<deferred_line> deferred_line::attribute(std::shared_ptr<std::string const> head, std::string step,
                                                        std::string name, std::string value) {
    auto line = std::make_shared<deferred_line>(made_here{});
    line->set_attribute_parts(std::move(head), std::move(step), std::move(name), std::move(value));
    return line;
}

std::shared_ptr<deferred_line> deferred_line::attribute(deferred_line_blocks& blocks,
                                                        std::shared_ptr<std::string const> head, std::string step,
                                                        std::string name, std::string value) {
    std::shared_ptr<deferred_line> line = blocks.next();
    line->set_attribute_parts(std::move(head), std::move(step), std::move(name), std::move(value));
    return line;
}

deferred_line_blocks::block::block() {
    // A line's constructor throws nothing.
    for (std::size_t i = 0; i < block_lines; ++i) new (&at(i)) deferred_line(deferred_line::made_here{});
}

deferred_line_blocks::block::~block() {
    for (std::size_t i = 0; i < block_lines; ++i) at(i).~deferred_line();
}

std::shared_ptr<deferred_line> deferred_line_blocks::next() {
    if (used_ == block_lines) {
        current_ = std::make_shared<block>();
        used_ = 0;
    }
    // Shares the block's count: no allocation of its own.
    std::shared_ptr<deferred_line> line(current_, &current_->at(used_++));
    // The last line taken: the block is its lines' alone from now on.
    if (used_ == block_lines) current_.reset();
    return line;
}

std::shared_ptr<deferred_line> deferred_line::of(std::initializer_list<std::string_view> fields) {
    return of_views({fields.begin(), fields.size()});
}

std::shared_ptr<deferred_line> deferred_line::of_views(std::span<std::string_view const> fields) {
    std::size_t size = 0;
    for (auto f : fields) size += f.size();
    if (size < long_line)
        return std::make_shared<deferred_line>(std::vector<std::string>(fields.begin(), fields.end()));
    auto line = std::make_shared<deferred_line>(made_here{});
    line->size_ = size;
    line->shared_ = shared_line_text::make_line(frame(fields, size));
    return line;
}

std::shared_ptr<deferred_line> deferred_line::of_text(std::initializer_list<std::string_view> fields,
                                                      trevo::const_node_data_ptr text) {
    std::string_view const value = text->tag_or_text();
    if (value.size() < off_loop_text) {
        std::vector<std::string_view> all(fields.begin(), fields.end());
        all.push_back(value);
        return of_views(all);
    }
    auto line = std::make_shared<deferred_line>(made_here{});
    for (auto f : fields) {
        line->fields_.emplace_back(f);
        line->size_ += f.size();
    }
    line->size_ += value.size();
    line->text_snapshot_ = std::move(text);
    return line;
}

std::shared_ptr<shared_line_text> const& deferred_line::shared_text(boost::asio::io_context& io) const {
    std::call_once(shared_once_, [this, &io] {
        if (shared_) return;
        if (!text_snapshot_) {
            shared_ = shared_line_text::make_line(framed());
            return;
        }
        // The maker reads the snapshot, never the tree, on its thread.
        shared_ =
            shared_line_text::make_line_off_loop(io, [fields = fields_, text = text_snapshot_, size = size_]() mutable {
                std::string line = frame(fields, text.get(), size);
                text.reset();
                return line;
            });
    });
    return shared_;
}

std::string deferred_line::frame(std::vector<std::string> const& fields, trevo::node_data const* text,
                                 std::size_t size) {
    std::vector<std::string_view> views(fields.begin(), fields.end());
    if (text) views.push_back(text->tag_or_text());
    return frame(views, size);
}

std::string deferred_line::frame(std::span<std::string_view const> fields, std::size_t size) {
    kerrow::message m;
    m.reserve(size + fields.size() * field_framing + line_end);
    for (auto f : fields) m.add_field(f);
    return std::move(m).text();
}

std::string deferred_line::framed() const {
    if (fields_.empty() && shared_) {
        std::string const& text = shared_->text();
        return text.substr(0, text.size() - 2);
    }
    if (head_) {
        std::string out;
        frame_attribute(out, *head_, step_, name_, value_, size_);
        return out;
    }
    if (batch_) {
        // Its lines one after the other, each but the last with its CR LF.
        std::string out;
        out.reserve(size_ + batch_->count * (attribute_fields * field_framing + line_end));
        std::string_view const bytes = batch_->bytes;
        std::size_t at = 0;
        for (std::size_t i = 0; i < batch_->count; ++i) {
            attribute_batch::record const& r = batch_->records[i];
            std::string const& head = *batch_->heads[r.head];
            std::string_view const step = bytes.substr(at, r.step);
            std::string_view const name = bytes.substr(at + r.step, r.name);
            std::string_view const value = bytes.substr(at + r.step + r.name, r.value);
            at += r.step + r.name + r.value;
            if (i) out += "\r\n";
            frame_attribute(out, head, step, name, value, attribute_size(head, step, name, value));
        }
        return out;
    }
    return frame(fields_, text_snapshot_.get(), size_);
}

// ---------------------------------------------------------------- run

void deferred_run::write(std::ostream& out) { write_from(0, out); }

void deferred_run::write_from(std::size_t from, std::ostream& out) const {
    for (std::size_t i = from; i < lines_.size(); ++i)
        out.write(lines_[i]->text_.data(), static_cast<std::streamsize>(lines_[i]->text_.size()));
}

bool deferred_run::gather_into(std::string& text) {
    if (!made()) return false;
    gather_from(0, text);
    return true;
}

void deferred_run::gather_from(std::size_t from, std::string& text) const {
    text.reserve(text.size() + made_size_from(from));
    for (std::size_t i = from; i < lines_.size(); ++i) text += lines_[i]->text_;
}

std::size_t deferred_run::line_count_from(std::size_t from) const noexcept {
    std::size_t n = 0;
    for (std::size_t i = from; i < lines_.size(); ++i) n += lines_[i]->line_count();
    return n;
}

std::string const* deferred_run::held_text() const noexcept { return made() ? held_text_from(0) : nullptr; }

std::string const* deferred_run::held_text_from(std::size_t from) const noexcept {
    return lines_.size() == from + 1 ? &lines_.back()->text_ : nullptr;
}

std::size_t deferred_run::made_size() const noexcept { return made() ? made_size_from(0) : counted_; }

std::size_t deferred_run::made_size_from(std::size_t from) const noexcept {
    std::size_t n = 0;
    for (std::size_t i = from; i < lines_.size(); ++i) n += lines_[i]->text_.size();
    return n;
}

bool deferred_run_part::gather_into(std::string& text) {
    if (!made()) return false;
    run_->gather_from(from_, text);
    return true;
}

void deferred_run::when_made(std::function<void()> f) {
    {
        std::lock_guard lock(waiting_mutex_);
        if (!made()) {
            waiting_.push_back(std::move(f));
            return;
        }
    }
    f();
}

void deferred_run::complete() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(waiting_mutex_);
        complete_.store(true, std::memory_order_release);
        waiting.swap(waiting_);
    }
    for (auto& f : waiting) f();
}

// ---------------------------------------------------------------- framing

bool deferred_lines::add_locked(std::shared_ptr<deferred_run>& run, std::shared_ptr<deferred_line> const& line) {
    if (!run || run->closed_ || run->count_ >= run_lines) {
        run = std::make_shared<deferred_run>();
        runs_.push_back(run);
    }
    if (line->serial_ == 0) {
        line->serial_ = ++queued_;
        queue_.push_back(line);
        waiting_ += line->line_count();
    }
    run->lines_.push_back(line);
    run->count_ += line->line_count();
    run->last_ = std::max(run->last_, line->serial_);
    return !std::exchange(posted_, true);
}

std::shared_ptr<deferred_run> deferred_lines::add(boost::asio::io_context& io, std::shared_ptr<deferred_run> const& open,
                                                  std::shared_ptr<deferred_line> const& line) {
    std::shared_ptr<deferred_run> run = open;
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        io_ = &io;
        post = add_locked(run, line);
    }
    if (post) post_piece(io);
    return run;
}

std::size_t deferred_lines::add_shared(boost::asio::io_context& io, std::shared_ptr<deferred_run>& common,
                                       std::shared_ptr<deferred_line> const& line) {
    bool post = false;
    std::size_t at = 0;
    {
        std::lock_guard lock(mutex_);
        io_ = &io;
        post = add_locked(common, line);
        at = common->lines_.size() - 1;
    }
    if (post) post_piece(io);
    return at;
}

bool deferred_lines::add_attribute_to_open(std::shared_ptr<deferred_run> const& common,
                                           std::shared_ptr<std::string const> const& head, std::string_view step,
                                           std::string_view name, std::string_view value) {
    std::size_t const size = deferred_line::attribute_size(*head, step, name, value);
    if (size >= record_limit) return false;
    bool post = false;
    boost::asio::io_context* io = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!io_ || !common || common->closed_ || common->count_ >= run_lines) return false;
        deferred_line* line = common->lines_.empty() ? nullptr : common->lines_.back().get();
        using batch_type = deferred_line::attribute_batch;
        batch_type* b = line ? line->batch_.get() : nullptr;
        if (!b || b->taken || b->count == batch_type::most || line->size_ + size > batch_bytes) {
            auto fresh = std::make_shared<deferred_line>(deferred_line::made_here{});
            fresh->batch_ = std::make_unique<batch_type>();
            fresh->batch_->bytes.reserve(batch_type::most * 24);
            std::shared_ptr<deferred_run> run = common;
            post = add_locked(run, fresh);
            line = fresh.get();
            b = line->batch_.get();
        }
        if (b->heads.empty() || b->heads.back() != head) b->heads.push_back(head);
        b->records[b->count++] = {static_cast<std::uint32_t>(b->heads.size() - 1),
                                  static_cast<std::uint32_t>(step.size()), static_cast<std::uint32_t>(name.size()),
                                  static_cast<std::uint32_t>(value.size())};
        b->bytes.append(step).append(name).append(value);
        line->size_ += size;
        ++common->count_;
        ++waiting_;
        io = io_;
    }
    if (post) post_piece(*io);
    return true;
}

void deferred_lines::close(deferred_run& run) {
    std::lock_guard lock(mutex_);
    run.closed_ = true;
}

std::size_t deferred_lines::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

std::size_t deferred_lines::pieces() const {
    std::lock_guard lock(mutex_);
    return pieces_;
}

void deferred_lines::set_piece_lines(std::size_t n) {
    std::lock_guard lock(mutex_);
    piece_lines_ = std::max<std::size_t>(1, n);
}

void deferred_lines::post_piece(boost::asio::io_context& io) {
    // Behind the loop's other ready work, as a streamed line's next piece;
    // `this` lives while a piece runs (its owner is held then).
    kerrow::post_in_pieces(io,
                           {.what = "the framing of event lines",
                            .sizes = &event_line_pieces,
                            .owner = kerrow::owned_by(weak_from_this())},
                           [this](kerrow::piece& p) { return piece(p); });
}

bool deferred_lines::piece(kerrow::piece const& p) {
    std::size_t limit;
    {
        std::lock_guard lock(mutex_);
        ++pieces_;
        limit = piece_lines_;
        // Lines that come from now on begin runs of their own.
        for (auto const& w : runs_)
            if (auto r = w.lock()) r->closed_ = true;
    }
    std::vector<std::shared_ptr<deferred_line>> lines;
    std::size_t framed = 0;
    while (framed < limit) {
        std::size_t taken = 0;
        {
            std::lock_guard lock(mutex_);
            // A whole batch at least: it takes no more once taken.
            std::size_t const most = std::min(batch, limit - framed);
            while (!queue_.empty() && taken < most) {
                std::shared_ptr<deferred_line>& l = queue_.front();
                if (l->batch_) l->batch_->taken = true;
                taken += l->line_count();
                lines.push_back(std::move(l));
                queue_.pop_front();
            }
            waiting_ -= taken;
        }
        if (lines.empty()) break;
        for (auto const& l : lines) l->text_ = l->framed() + "\r\n";
        framed += taken;
        {
            std::lock_guard lock(mutex_);
            built_ = lines.back()->serial_;
        }
        lines.clear();
        if (p.time_up()) break;
    }
    std::vector<std::shared_ptr<deferred_run>> done;
    bool over = false;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(runs_, [&](std::weak_ptr<deferred_run> const& w) {
            auto r = w.lock();
            if (!r) return true;
            if (!r->closed_ || r->last_ > built_) return false;
            done.push_back(std::move(r));
            return true;
        });
        // Lines queued meanwhile found the pieces under way: this chain
        // frames them.
        over = queue_.empty();
        if (over) posted_ = false;
    }
    for (auto const& r : done) r->complete();
    return over;
}

} // namespace tollary::plugin::parlex
