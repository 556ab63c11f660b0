#include "kerrow/protocols/http/message_parsing.hpp"

#include "kerrow/protocols/http/http_error.hpp"

namespace kerrow::http {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

buffer_range range_of(std::string_view s) { return buffer_range(s.data(), s.data() + s.size()); }

} // namespace

void parse_start_line(buffer_range line, buffer_range& version, buffer_range& code, buffer_range& reason) {
    std::string_view text = without_line_end(line.view());
    auto first_end = text.find(' ');
    if (first_end == 0 || first_end == std::string_view::npos)
        throw http_error("Malformed HTTP start line: " + std::string(text));
    std::string_view rest = text.substr(first_end + 1);
    auto second_end = rest.find(' ');
    std::string_view second = rest.substr(0, second_end);
    if (second.empty()) throw http_error("Malformed HTTP start line: " + std::string(text));
    version = range_of(text.substr(0, first_end));
    code = range_of(second);
    reason = second_end == std::string_view::npos ? range_of(rest.substr(rest.size())) : range_of(rest.substr(second_end + 1));
}

void process_the_header_line(buffer_range line, protocols::rfc822_headers& headers) {
    std::string_view text = without_line_end(line.view());
    if (!text.empty() && blank(text.front())) {
        auto more = trim(text);
        std::string add = more.empty() ? std::string() : " " + std::string(more);
        if (!headers.append_to_last_value(add))
            throw http_error("Malformed HTTP header line: " + std::string(text));
        return;
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos || trim(text.substr(0, colon)).empty())
        throw http_error("Malformed HTTP header line: " + std::string(text));
    headers.insert(std::string(trim(text.substr(0, colon))), std::string(trim(text.substr(colon + 1))));
}

} // namespace kerrow::http
