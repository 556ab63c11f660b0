/*
 * Converts STOMP frames between their in-memory form and their wire text. The constructor decodes
 * the header list it is given, so lookups compare and return plain text, and operator<< escapes
 * names and values again on the way out, except for the handshake commands. Decoding undoes
 * encoding exactly, so text encoded before construction is held unchanged.
 */
#include "stomp/stomp_frame.hpp"

#include <array>
#include <string>

namespace tollary::plugin::stomp {

namespace {

// Indexed by the numeric value of stomp_command, so the order must follow that enum; command_text
// throws std::out_of_range for a value past the end.
constexpr std::array<std::string_view, 15> command_texts = {
    "ABORT", "ACK",     "BEGIN",   "COMMIT", "CONNECT", "CONNECTED", "DISCONNECT",  "ERROR",
    "MESSAGE", "NACK", "RECEIPT", "SEND",   "STOMP",   "SUBSCRIBE", "UNSUBSCRIBE",
};

void write_header_line(std::ostream& out, std::string_view name, std::string_view value) {
    out.write(name.data(), static_cast<std::streamsize>(name.size()));
    out.put(':');
    out.write(value.data(), static_cast<std::streamsize>(value.size()));
    out.put('\n');
}

} // namespace

std::string_view command_text(stomp_command command) {
    return command_texts.at(static_cast<std::size_t>(command));
}

stomp_frame::stomp_frame(stomp_command command, header_list headers, std::string body)
    : command_(command), headers_(std::move(headers)), body_(std::move(body)) {
    decode_headers(headers_);
}

std::optional<std::string> stomp_frame::get_header(std::string_view name) const {
    return find_header(headers_, name);
}

// The first match wins when a name is repeated, and case matters. The value is copied out, so it
// outlives the list.
std::optional<std::string> find_header(header_list const& headers, std::string_view name) {
    for (auto const& [n, v] : headers)
        if (n == name)
            return v;
    return std::nullopt;
}

void decode_headers(header_list& headers) {
    for (auto& [name, value] : headers) {
        decode_header_text(name);
        decode_header_text(value);
    }
}

// Rewrites the text in place: out never passes in, since an escape shrinks two characters to one.
// With a\cb, the colon lands at index 1, b at index 2, and the text is cut to 3.
void decode_header_text(std::string& text) {
    std::size_t out = 0;
    for (std::size_t in = 0; in < text.size(); ++in) {
        char c = text[in];
        if (c == '\\' && in + 1 < text.size()) {
            char decoded = 0;
            switch (text[in + 1]) {
            case 'n':
            case 'N':
                decoded = '\n';
                break;
            case 'r':
            case 'R':
                decoded = '\r';
                break;
            case 'c':
            case 'C':
                decoded = ':';
                break;
            case '\\':
                decoded = '\\';
                break;
            }
            if (decoded) {
                text[out++] = decoded;
                // Skips the escape's second character, so an escaped backslash followed by n stays
                // a backslash and an n, not a newline.
                ++in;
                continue;
            }
        }
        // Unknown escapes and a lone backslash at the end also land here and are kept as they are.
        text[out++] = c;
    }
    text.resize(out);
}

std::string encode_header_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case ':':
            out += "\\c";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, stomp_frame const& frame) {
    auto text = command_text(frame.command());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.put('\n');
    if (!out)
        return out;
    // The connection handshake predates header escaping.
    bool const raw = frame.command() == stomp_command::CONNECT || frame.command() == stomp_command::CONNECTED;
    bool has_length = false;
    for (auto const& [name, value] : frame.headers()) {
        if (name == "content-length")
            has_length = true;
        if (raw)
            write_header_line(out, name, value);
        else
            write_header_line(out, encode_header_text(name), encode_header_text(value));
        if (!out)
            return out;
    }
    auto const& body = frame.body();
    // A content-length among the headers is written as given and suppresses this one. Otherwise a
    // body of hello gets content-length:5, which excludes the closing NUL.
    if (!has_length && !body.empty())
        write_header_line(out, "content-length", std::to_string(body.size()));
    out.put('\n');
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.put('\0');
    return out;
}

} // namespace tollary::plugin::stomp
