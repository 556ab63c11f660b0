#include "plexogateway/mosreader_base.hpp"

#include <expat.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "kerrow/log/quote_for_log.hpp"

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
    void* buffer = XML_GetBuffer(xml(parser_), size);
    if (!buffer) throw std::runtime_error(name_ + ": Failed to obtain buffer from XML parser.");
    std::memcpy(buffer, primer, static_cast<std::size_t>(size));
    if (XML_ParseBuffer(xml(parser_), size, XML_FALSE) != XML_STATUS_OK)
        throw std::runtime_error(name_ + ": XML parser failure.");
}

void mosreader_base::reset() {
    if (!XML_ParserReset(xml(parser_), encoding_.empty() ? nullptr : encoding_.c_str()))
        throw std::runtime_error(name_ + ": Failed to reset XML parser.");
    prime();
    last_buffer_ = nullptr;
    last_buffer_length_ = 0;
    depth_ = 0;
    install_handlers();
}

void mosreader_base::check_size(std::size_t message_size) {
    if (message_size <= max_message_size || too_large_) return;
    too_large_ = true;
    error_ = name_ + ": Message too large.";
    XML_StopParser(xml(parser_), XML_FALSE);
}

void mosreader_base::start_handler(void* user, char const* name, char const** attributes) {
    auto* self = static_cast<mosreader_base*>(user);
    if (self->too_large_) return;
    self->attributes_.clear();
    for (char const** a = attributes; *a; a += 2) self->attributes_.emplace_back(a[0], a[1]);
    ++self->depth_;
    self->on_start_element(name, self->attributes_.data(), self->attributes_.data() + self->attributes_.size());
}

void mosreader_base::end_handler(void* user, char const* name) {
    auto* self = static_cast<mosreader_base*>(user);
    if (self->too_large_) return;
    --self->depth_;
    self->on_end_element(name);
}

void mosreader_base::character_handler(void* user, char const* text, int length) {
    auto* self = static_cast<mosreader_base*>(user);
    if (self->too_large_) return;
    self->on_character_data(std::string(text, static_cast<std::size_t>(length)));
}

bool mosreader_base::feed(std::streambuf& input) {
    if (too_large_) throw std::runtime_error(error_);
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
    last_buffer_length_ = static_cast<std::uint64_t>(n);
    auto* buffer = static_cast<char*>(XML_GetBuffer(xml(parser_), static_cast<int>(n)));
    if (!buffer) {
        error_ = name_ + ": Failed to obtain buffer, out of memory.";
        return false;
    }
    last_buffer_ = buffer;
    std::streamsize const count = input.sgetn(buffer, n);
    last_buffer_length_ = static_cast<std::uint64_t>(count < 0 ? 0 : count);
    if (count <= 0) return true;
    bool result = XML_ParseBuffer(xml(parser_), static_cast<int>(count), XML_FALSE) == XML_STATUS_OK;
    if (too_large_) throw std::runtime_error(error_);
    if (result || !utf16() || count < 2) return result && error_.empty();
    // A U+0000 between messages restarts the reader on the bytes after it;
    // a loop, not a recursion, so a block of NULs cannot exhaust the stack.
    std::string rest(buffer, static_cast<std::size_t>(count));
    for (;;) {
        std::size_t at = 0;
        for (; at + 1 < rest.size(); at += 2)
            if (rest[at] == 0 && rest[at + 1] == 0) break;
        if (at + 1 >= rest.size() || depth_ != 0) return false;
        rest.erase(0, at + 2);
        if (rest.size() < 2) rest.clear();
        reset();
        if (rest.empty()) return error_.empty();
        auto* again = static_cast<char*>(XML_GetBuffer(xml(parser_), static_cast<int>(rest.size())));
        if (!again) {
            error_ = name_ + ": Failed to obtain buffer, out of memory.";
            return false;
        }
        std::memcpy(again, rest.data(), rest.size());
        last_buffer_ = again;
        last_buffer_length_ = rest.size();
        result = XML_ParseBuffer(xml(parser_), static_cast<int>(rest.size()), XML_FALSE) == XML_STATUS_OK;
        if (too_large_) throw std::runtime_error(error_);
        if (result) return error_.empty();
    }
}

bool mosreader_base::parse(std::string const& text) {
    if (too_large_) return false;
    error_.clear();
    bool const ok = XML_Parse(xml(parser_), text.data(), static_cast<int>(text.size()), XML_FALSE) == XML_STATUS_OK;
    return ok && error_.empty();
}

std::string mosreader_base::get_error() const {
    if (!error_.empty()) return error_;
    XML_Error const code = XML_GetErrorCode(xml(parser_));
    if (code == XML_ERROR_NONE) return {};
    std::string out = name_ + ": XML parser error: " + XML_ErrorString(code) +
                      " (line: " + std::to_string(XML_GetCurrentLineNumber(xml(parser_))) +
                      ", column: " + std::to_string(XML_GetCurrentColumnNumber(xml(parser_))) +
                      ", message: " + peer_bytes(get_message_text());
    // The wire's bytes (UTF-16 ones too: a NUL shows as \0).
    if (last_buffer_)
        out += ", buffer: " + peer_bytes(std::string_view(last_buffer_, static_cast<std::size_t>(last_buffer_length_)));
    return out + ")";
}

} // namespace plexogateway
