#include "plexogateway/mosreader_base.hpp"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "kerrow/log/quote_for_log.hpp"
#include "trevo/document_lock.hpp"

namespace plexogateway {

namespace {

XML_Parser xml(void* p) { return static_cast<XML_Parser>(p); }

// What a peer sent, as it goes into an error text (and so into the log):
// escaped, so it stays on its line, and cut, so a flood of junk does not
// come back as a flood of log; a cut value says how long it was.
std::string peer_bytes(std::string_view bytes) {
    auto constexpr form = kerrow::log_escape::text;
    if (bytes.size() <= mosreader_base::shown_peer_bytes) return kerrow::escaped_for_log(bytes, form);
    return kerrow::escaped_for_log(bytes.substr(0, mosreader_base::shown_peer_bytes), form) + "... (" +
           std::to_string(bytes.size()) + " bytes)";
}

} // namespace

mosreader_base::mosreader_base(std::string name, std::string encoding)
    : name_(std::move(name)), encoding_(std::move(encoding)) {
    parser_ = XML_ParserCreate(encoding_.empty() ? nullptr : encoding_.c_str());
    if (!parser_) throw std::runtime_error(name_ + ": XML parser failure.");
    try {
        prime();
    } catch (...) {
        XML_ParserFree(xml(parser_));
        throw;
    }
    install_handlers();
}

mosreader_base::~mosreader_base() { XML_ParserFree(xml(parser_)); }

void mosreader_base::install_handlers() {
    XML_SetUserData(xml(parser_), this);
    XML_SetElementHandler(xml(parser_), &start_handler, &end_handler);
    XML_SetCharacterDataHandler(xml(parser_), &character_handler);
}

void mosreader_base::prime() {
    static char const primer8[] = "<dummy>";
    char primer16[14];
    for (int i = 0; i < 7; ++i) {
        primer16[2 * i] = 0;
        primer16[2 * i + 1] = primer8[i];
    }
    char const* const primer = utf16() ? primer16 : primer8;
    int const size = utf16() ? 14 : 7;
    if (XML_Parse(xml(parser_), primer, size, XML_FALSE) != XML_STATUS_OK)
        throw std::runtime_error(name_ + ": XML parser failure.");
    parsed_ = static_cast<std::uint64_t>(size);
}

void mosreader_base::reset() {
    if (!XML_ParserReset(xml(parser_), encoding_.empty() ? nullptr : encoding_.c_str()))
        throw std::runtime_error(name_ + ": Failed to reset XML parser.");
    prime();
    depth_ = 0;
    too_large_ = false;
    unclosed_ = false;
    install_handlers();
}

void mosreader_base::check_size(std::size_t message_size) {
    if (message_size <= max_message_size || too_large_) return;
    too_large_ = true;
    XML_StopParser(xml(parser_), XML_FALSE);
}

template <class Event>
void mosreader_base::guarded(Event&& event) {
    if (too_large_ || thrown_) return;
    try {
        event();
    } catch (...) {
        thrown_ = std::current_exception();
        XML_StopParser(xml(parser_), XML_FALSE);
    }
}

void mosreader_base::start_handler(void* user, char const* name, char const** attributes) {
    auto* self = static_cast<mosreader_base*>(user);
    if (self->depth_ > 0 && std::strcmp(name, "mos") == 0 && !self->too_large_ && !self->thrown_) {
        self->begin_again_at_this_tag();
        return;
    }
    self->guarded([&] {
        self->attributes_.clear();
        for (char const** a = attributes; *a; a += 2) self->attributes_.emplace_back(a[0], a[1]);
        ++self->depth_;
        self->on_start_element(name, self->attributes_.data(),
                               self->attributes_.data() + self->attributes_.size());
    });
}

void mosreader_base::end_handler(void* user, char const* name) {
    auto* self = static_cast<mosreader_base*>(user);
    self->guarded([&] {
        --self->depth_;
        self->on_end_element(name);
    });
}

void mosreader_base::character_handler(void* user, char const* text, int length) {
    auto* self = static_cast<mosreader_base*>(user);
    self->guarded([&] { self->on_character_data(std::string(text, static_cast<std::size_t>(length))); });
}

void mosreader_base::begin_again_at_this_tag() {
    // A peer that never closes a message would otherwise have every later
    // message read as its content. Expat's buffer holds what it was given
    // from this tag on; only the part of an earlier read is kept here.
    // Without that context the reader seeks the tag in the read.
    unclosed_ = true;
    restart_.clear();
    restart_size_ = 0;
    int offset = 0;
    int size = 0;
    char const* const context = XML_GetInputContext(xml(parser_), &offset, &size);
    if (context && offset >= 0 && offset <= size) {
        restart_size_ = static_cast<std::size_t>(size - offset);
        if (restart_size_ > reading_) restart_.assign(context + offset, restart_size_ - reading_);
    }
    XML_StopParser(xml(parser_), XML_FALSE);
}

std::size_t mosreader_base::find_message_start(std::string_view bytes, std::size_t from) const {
    std::size_t const u = unit();
    // The character at unit k, or 0x100 where it is not one byte's worth.
    auto at = [&](std::size_t k) -> unsigned {
        if (u == 1) return static_cast<unsigned char>(bytes[k]);
        return bytes[k] == 0 ? static_cast<unsigned char>(bytes[k + 1]) : 0x100u;
    };
    for (std::size_t p = from; p + 5 * u <= bytes.size(); p += u) {
        if (at(p) != '<' || at(p + u) != 'm' || at(p + 2 * u) != 'o' || at(p + 3 * u) != 's') continue;
        unsigned const next = at(p + 4 * u);
        if (next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n') return p;
    }
    return std::string_view::npos;
}

void mosreader_base::note_error(std::string text) {
    // One line a read: the first error of it.
    if (error_.empty()) error_ = std::move(text);
}

std::string mosreader_base::xml_error_text(std::string_view bytes) const {
    XML_Error const code = XML_GetErrorCode(xml(parser_));
    // The wire's bytes (UTF-16 ones too: a NUL shows as \0).
    return name_ + ": XML parser error: " + XML_ErrorString(code) +
           " (line: " + std::to_string(XML_GetCurrentLineNumber(xml(parser_))) +
           ", column: " + std::to_string(XML_GetCurrentColumnNumber(xml(parser_))) +
           ", message: " + peer_bytes(get_message_text()) + ", buffer: " + peer_bytes(bytes) + ")";
}

void mosreader_base::take(std::string_view bytes) {
    read_shown_ = bytes;
    while (!bytes.empty()) {
        std::size_t const n = std::min(bytes.size(), parse_piece);
        take_piece(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
}

void mosreader_base::take_piece(std::string_view bytes) {
    std::size_t const u = unit();
    std::string pending; // owns the bytes while seeking: the held end of the last read, then this one
    // A parse that starts at a start tag found by seeking must not restart
    // at that same tag: no progress.
    std::size_t floor = 0;
    while (!bytes.empty()) {
        if (seeking_) {
            std::string joined = std::move(held_);
            joined.append(bytes);
            pending.swap(joined);
            held_.clear();
            std::size_t const at = find_message_start(pending, 0);
            if (at == std::string_view::npos) {
                // The last four units may begin "<mos": kept, from a unit's start.
                std::size_t const whole = pending.size() - pending.size() % u;
                held_ = pending.substr(whole > 4 * u ? whole - 4 * u : 0);
                return;
            }
            seeking_ = false;
            bytes = std::string_view(pending).substr(at);
            floor = u;
        }
        std::uint64_t const before = parsed_;
        reading_ = bytes.size();
        bool const ok =
            XML_Parse(xml(parser_), bytes.data(), static_cast<int>(bytes.size()), XML_FALSE) == XML_STATUS_OK;
        parsed_ += bytes.size();
        if (ok && !too_large_ && !thrown_ && !unclosed_) return;
        // Where in `bytes` the reader stopped; below 0 in an earlier read.
        long long const off = static_cast<long long>(XML_GetCurrentByteIndex(xml(parser_))) -
                              static_cast<long long>(before);
        std::string reason;
        if (thrown_) {
            try {
                std::rethrow_exception(std::exchange(thrown_, nullptr));
            } catch (tollary::trevo::lock_wait_abandoned const&) {
                throw; // the connection is stopping
            } catch (std::exception const& e) {
                reason = e.what();
            } catch (...) {
                reason = "unknown exception";
            }
            note_error(name_ + ": Failed to read a message: " + reason);
        } else if (too_large_) {
            reason = "Message too large.";
            note_error(name_ + ": " + reason);
        } else if (unclosed_) {
            reason = "Message not closed before the next one began.";
            note_error(name_ + ": " + reason + " (message: " + peer_bytes(get_message_text()) + ")");
            if (restart_size_ != 0) {
                drop_message(reason);
                reset();
                if (restart_size_ > bytes.size()) {
                    // The tag began in an earlier read.
                    std::string joined = std::exchange(restart_, std::string());
                    joined.append(bytes);
                    pending.swap(joined);
                    bytes = pending;
                } else {
                    bytes = bytes.substr(bytes.size() - restart_size_);
                }
                // The parse starts at a start tag: it must get past it.
                floor = u;
                continue;
            }
        } else if (utf16() && depth_ == 0 && off >= 0 && static_cast<std::size_t>(off) + 1 < bytes.size() &&
                   bytes[static_cast<std::size_t>(off)] == 0 && bytes[static_cast<std::size_t>(off) + 1] == 0) {
            // A U+0000 between messages restarts the reader on the bytes
            // after it; no error.
            reset();
            bytes = bytes.substr(static_cast<std::size_t>(off) + 2);
            floor = 0;
            continue;
        } else {
            reason = std::string("XML parser error: ") + XML_ErrorString(XML_GetErrorCode(xml(parser_)));
            note_error(xml_error_text(read_shown_));
        }
        drop_message(reason);
        reset();
        seeking_ = true;
        std::size_t from = 0;
        if (off < 0)
            from = (u - before % u) % u; // the first whole unit of this read
        else
            from = std::max(static_cast<std::size_t>(off), floor);
        bytes = bytes.substr(std::min(from, bytes.size()));
        floor = 0;
    }
}

bool mosreader_base::feed(std::streambuf& input) {
    error_.clear();
    input.sgetc();
    std::streamsize n = input.in_avail();
    if (n < 0) {
        error_ = name_ + ": Reached end of input.";
        return false;
    }
    if (utf16()) {
        if (n % 2) --n;
        if (n < 2) n = 2;
    } else if (n < 1) {
        n = 1;
    }
    // Expat takes an int per block.
    if (n > (1 << 20)) n = 1 << 20;
    read_.resize(static_cast<std::size_t>(n));
    std::streamsize const count = input.sgetn(read_.data(), n);
    if (count <= 0) return true;
    take(std::string_view(read_.data(), static_cast<std::size_t>(count)));
    return error_.empty();
}

bool mosreader_base::parse(std::string const& text) {
    error_.clear();
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t const n = std::min<std::size_t>(rest.size(), 1u << 20);
        take(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    return error_.empty();
}

} // namespace plexogateway
