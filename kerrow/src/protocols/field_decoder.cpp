#include "kerrow/protocols/field_decoder.hpp"

#include <algorithm>
#include <cstring>

namespace kerrow {

namespace {
// Ten digits hold every count a 64-bit value can take without overflow.
constexpr int max_count_digits = 10;
} // namespace

field_decoder::field_decoder(framing_limits limits) : limits_(limits) {}

void field_decoder::install(message_parser_ptr parser) { installed_ = std::move(parser); }

bool field_decoder::inside_line() const noexcept { return field_pending_ || state_ != state::between; }

void field_decoder::start_field() {
    if (!field_pending_) {
        current_ = installed_;
        used_.clear();
        if (current_) used_.push_back(current_);
    } else if (!swallow_ && current_) {
        if (auto next = current_->field_ended()) {
            current_ = next;
            used_.push_back(std::move(next));
        }
    }
    field_pending_ = true;
}

void field_decoder::emit(char const* bytes, std::size_t count) {
    if (swallow_ || !current_ || count == 0) return;
    current_->field_bytes_received(bytes, count);
}

void field_decoder::abort_line() {
    auto used = std::move(used_);
    used_.clear();
    for (auto& p : used) {
        try {
            p->message_aborted();
        } catch (...) {
            // Forgetting a line must not fail the connection.
        }
    }
}

void field_decoder::reset_line() {
    state_ = state::between;
    pending_cr_ = false;
    field_pending_ = false;
    swallow_ = false;
    complete_pending_ = false;
    line_bytes_ = 0;
    count_ = 0;
    count_digits_ = 0;
    chunk_left_ = 0;
    current_.reset();
    used_.clear();
}

field_decoder::result field_decoder::fail(std::size_t consumed, outcome what, std::string text, bool framing_lost) {
    // A line already given up is reported once; later faults in it only
    // change how the rest of it is skipped.
    bool const first = !swallow_;
    abort_line();
    swallow_ = true;
    if (framing_lost) {
        state_ = state::discard;
        pending_cr_ = false;
    }
    if (!first) return {consumed, outcome::more, {}};
    return {consumed, what, std::move(text)};
}

field_decoder::result field_decoder::parse(std::string_view data) {
    std::size_t offset = 0;
    for (;;) {
        auto r = parse_some(data.substr(offset));
        r.consumed += offset;
        if (r.what != outcome::more || r.consumed == data.size()) return r;
        offset = r.consumed; // a silent fault inside a line already given up
    }
}

field_decoder::result field_decoder::parse_some(std::string_view data) {
    char const* const p = data.data();
    std::size_t const n = data.size();
    std::size_t i = 0;

    auto too_long = [&] { return "line longer than " + std::to_string(limits_.max_line) + " bytes"; };
    // Counts framing bytes; false when the line went over its limit.
    auto add_line_bytes = [&](std::size_t k) {
        if (swallow_) return true;
        if (k > limits_.max_line - std::min(line_bytes_, limits_.max_line)) return false;
        line_bytes_ += k;
        return true;
    };
    // A line end: true when the caller must complete the line.
    auto line_end = [&] {
        if (swallow_ || !field_pending_) {
            reset_line();
            return false;
        }
        complete_pending_ = true;
        return true;
    };

    try {
        while (i < n) {
            char const c = p[i];
            if (pending_cr_) {
                if (c == '\n') {
                    pending_cr_ = false;
                    ++i;
                    if (line_end()) return {i, outcome::line_complete, {}};
                    continue;
                }
                if (state_ == state::after_chunk)
                    return fail(i, outcome::bad_framing, "counted chunk not followed by a blank or a line end", true);
                // A CR that does not end the line is a byte of a bare field.
                if (!add_line_bytes(1)) return fail(i, outcome::bad_framing, too_long(), false);
                if (state_ == state::between) {
                    start_field();
                    state_ = state::bare;
                }
                static char const cr = '\r';
                emit(&cr, 1);
                pending_cr_ = false;
                continue;
            }

            switch (state_) {
            case state::between:
                if (c == ' ') {
                    if (!add_line_bytes(1)) return fail(i, outcome::bad_framing, too_long(), false);
                    ++i;
                } else if (c == '\n') {
                    ++i;
                    if (line_end()) return {i, outcome::line_complete, {}};
                } else if (c == '\r') {
                    pending_cr_ = true;
                    ++i;
                } else if (c == '{') {
                    if (!add_line_bytes(1)) return fail(i, outcome::bad_framing, too_long(), false);
                    start_field();
                    state_ = state::count;
                    count_ = 0;
                    count_digits_ = 0;
                    ++i;
                } else {
                    start_field();
                    state_ = state::bare;
                }
                break;

            case state::bare: {
                std::size_t j = i;
                while (j < n && p[j] != ' ' && p[j] != '\n' && p[j] != '\r') ++j;
                if (!add_line_bytes(j - i)) return fail(i, outcome::bad_framing, too_long(), false);
                emit(p + i, j - i);
                i = j;
                if (i < n) {
                    if (p[i] == ' ') {
                        state_ = state::between; // the blank is counted there
                    } else if (p[i] == '\n') {
                        state_ = state::between;
                    } else {
                        pending_cr_ = true;
                        ++i;
                    }
                }
                break;
            }

            case state::count:
                if (c == '}') {
                    if (!add_line_bytes(1)) return fail(i, outcome::bad_framing, too_long(), false);
                    ++i;
                    if (count_digits_ == 0) return fail(i, outcome::bad_framing, "bad count: no digits", true);
                    if (count_ > limits_.max_count)
                        return fail(i, outcome::bad_framing,
                                    "bad count: more than " + std::to_string(limits_.max_count) + " bytes", true);
                    chunk_left_ = count_;
                    state_ = chunk_left_ ? state::chunk : state::after_chunk;
                    if (chunk_left_ && !swallow_ && current_) current_->chunk_announced(chunk_left_);
                } else if (c >= '0' && c <= '9') {
                    if (!add_line_bytes(1)) return fail(i, outcome::bad_framing, too_long(), false);
                    ++i;
                    if (++count_digits_ > max_count_digits)
                        return fail(i, outcome::bad_framing, "bad count: too many digits", true);
                    count_ = count_ * 10 + static_cast<unsigned>(c - '0');
                } else if (c == '\n') {
                    // The line ended inside the count: the next line is sound.
                    ++i;
                    auto r = fail(i, outcome::bad_framing, "bad count: not a decimal number", false);
                    reset_line();
                    return r;
                } else {
                    ++i;
                    return fail(i, outcome::bad_framing, "bad count: not a decimal number", true);
                }
                break;

            case state::chunk: {
                auto const take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, n - i));
                emit(p + i, take);
                i += take;
                chunk_left_ -= take;
                if (chunk_left_ == 0) state_ = state::after_chunk;
                break;
            }

            case state::after_chunk:
                if (c == '{') {
                    if (!add_line_bytes(1)) return fail(i, outcome::bad_framing, too_long(), false);
                    state_ = state::count;
                    count_ = 0;
                    count_digits_ = 0;
                    ++i;
                } else if (c == ' ') {
                    state_ = state::between; // the blank is counted there
                } else if (c == '\n') {
                    ++i;
                    state_ = state::between;
                    if (line_end()) return {i, outcome::line_complete, {}};
                } else if (c == '\r') {
                    pending_cr_ = true;
                    ++i;
                } else {
                    return fail(i, outcome::bad_framing, "counted chunk not followed by a blank or a line end", true);
                }
                break;

            case state::discard: {
                auto const* lf = static_cast<char const*>(std::memchr(p + i, '\n', n - i));
                if (!lf) {
                    i = n;
                } else {
                    i = static_cast<std::size_t>(lf - p) + 1;
                    reset_line();
                }
                break;
            }
            }
        }
    } catch (framing_error const& e) {
        return fail(i, outcome::bad_framing, e.what(), false);
    } catch (std::exception const& e) {
        return fail(i, outcome::parser_failed, e.what(), false);
    } catch (...) {
        return fail(i, outcome::parser_failed, "unknown exception", false);
    }
    return {n, outcome::more, {}};
}

void field_decoder::complete_line() {
    if (!complete_pending_) return;
    auto parser = std::move(current_);
    reset_line();
    if (parser) parser->last_field_ended();
}

std::optional<std::string> field_decoder::end_of_input() {
    complete_pending_ = false;
    std::optional<std::string> reason;
    if (state_ != state::discard && !swallow_ && inside_line()) {
        if (state_ == state::chunk)
            reason = "connection closed inside a counted chunk (" + std::to_string(chunk_left_) + " bytes missing)";
        else
            reason = "connection closed inside a line";
        abort_line();
    }
    reset_line();
    return reason;
}

} // namespace kerrow
