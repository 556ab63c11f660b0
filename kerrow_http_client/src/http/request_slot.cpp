#include "http/client_impl.hpp"

#include "kerrow/protocols/http/client.hpp"

#include <array>
#include <string_view>

#include "kerrow/protocols/http/http_error.hpp"
#include "kerrow/protocols/rfc822_headers.hpp"

namespace kerrow::protocols::http {

// --- response gathering ---------------------------------------------------

std::size_t curl_data_handler::write_header(char* data, std::size_t size, std::size_t count) {
    std::string_view line(data, size * count);
    // A status line after a complete block starts the block of the next
    // response (after a redirect or an interim 1xx reply). Other lines after
    // the block are trailers of a chunked body: they are kept behind the
    // block, and the body stays.
    if (header_complete && line.substr(0, 5) == "HTTP/") {
        header.clear();
        body.clear();
        header_complete = false;
    }
    if (!fits(line.size())) return 0;
    if (!header_complete && (line == "\r\n" || line == "\n")) header_complete = true;
    header.append(line);
    return size * count;
}

std::size_t curl_data_handler::write_body(char* data, std::size_t size, std::size_t count) {
    if (!header_complete) return 0; // libcurl ends the transfer with its write error
    if (!fits(size * count)) return 0;
    body.append(data, size * count);
    return size * count;
}

bool curl_data_handler::fits(std::size_t more) {
    std::size_t const held = header.size() + body.size();
    if (held <= max_response_bytes && more <= max_response_bytes - held) return true;
    too_large = true;
    return false;
}

// --- request slots --------------------------------------------------------

scoped_curl_http_client::scoped_curl_http_client()
    : data(std::make_shared<curl_data_handler>()), logger(get_logger_context()->create_sublogger("http_curl", -1)),
      easy(std::make_shared<curl::easy>()) {
    auto handler = data;
    easy->set_write_function(
        [handler](char* p, std::size_t size, std::size_t count) { return handler->write_body(p, size, count); });
    easy->set_header_function(
        [handler](char* p, std::size_t size, std::size_t count) { return handler->write_header(p, size, count); });
    // libcurl always calls the debug function; the function decides.
    easy->setopt(CURLOPT_VERBOSE, 1L);
    apply_verbose(false);
    apply_follow_redirect(true);
    apply_max_redirects(5);
    easy->setopt(CURLOPT_SSL_VERIFYPEER, 1L);
    easy->setopt(CURLOPT_SSL_VERIFYHOST, 2L);
    // Outside input names the URLs and the servers name the redirect
    // targets: nothing but HTTP is spoken (no file://, no other protocol).
    easy->setopt(CURLOPT_PROTOCOLS_STR, std::string("http,https"));
    easy->setopt(CURLOPT_REDIR_PROTOCOLS_STR, std::string("http,https"));
    // A body announced over the bound is refused before it comes.
    easy->setopt(CURLOPT_MAXFILESIZE, static_cast<long>(max_response_bytes));
    apply_timeout(0);
}

void scoped_curl_http_client::apply_timeout(std::int32_t ms) {
    easy->setopt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ms));
    easy->setopt(CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
}

void scoped_curl_http_client::apply_verbose(bool quiet) {
    // Installed only on a change: every installed function stays with the
    // handle until it dies, and slots are reused many times.
    if (quiet && trace_ != trace::quiet) {
        easy->set_debug_function([](curl::easy&, curl_infotype, std::string const&) { return 0; });
        trace_ = trace::quiet;
    } else if (!quiet && trace_ != trace::logged) {
        auto log = logger;
        easy->set_debug_function([log](curl::easy& e, curl_infotype type, std::string const& text) {
            return log_curl_debug(log, e, type, text);
        });
        trace_ = trace::logged;
    }
}

void scoped_curl_http_client::apply_follow_redirect(bool follow) {
    easy->setopt(CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
}

void scoped_curl_http_client::apply_max_redirects(std::int32_t count) {
    easy->setopt(CURLOPT_MAXREDIRS, static_cast<long>(count));
}

void scoped_curl_http_client::set_request(http::request const& req, http_receiver_ptr r) {
    std::vector<std::string> lines;
    lines.reserve(req.headers.size());
    for (auto const& field : req.headers) lines.push_back(field.name + ": " + field.value);
    if (!lines.empty()) easy->set_header_list(lines);

    if (req.method == "HEAD") {
        easy->setopt(CURLOPT_NOBODY, 1L);
        easy->setopt(CURLOPT_CUSTOMREQUEST, std::string("HEAD"));
    } else {
        if (!req.body.empty()) {
            // The size first, so that libcurl copies every byte, NULs too.
            easy->setopt(CURLOPT_POSTFIELDSIZE, static_cast<long>(req.body.size()));
            easy->setopt(CURLOPT_COPYPOSTFIELDS, req.body);
        } else {
            easy->setopt(CURLOPT_HTTPGET, 1L);
        }
        easy->setopt(CURLOPT_CUSTOMREQUEST, req.method);
    }
    easy->setopt(CURLOPT_URL, req.uri.string());
    host = req.uri.host;
    receiver = std::move(r);
}

void scoped_curl_http_client::reset_for_reuse() {
    easy->set_header_list({});
    easy->setopt(CURLOPT_NOBODY, 0L);
    easy->setopt(CURLOPT_HTTPGET, 0L);
    easy->setopt(CURLOPT_POSTFIELDSIZE, 0L);
    receiver.reset();
}

// --- checks and the debug trace ---------------------------------------------

namespace {

bool token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool breaks_line(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

bool secret_header(std::string_view name) {
    for (std::string_view s : {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"})
        if (header_name_equal(name, s)) return true;
    return false;
}

// Header text with the values of secret fields replaced; line ends stay.
std::string redact(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end == text.npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        auto colon = line.find(':');
        if (colon != line.npos && secret_header(line.substr(0, colon))) {
            out.append(line.substr(0, colon));
            out.append(": <redacted>");
            if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
                out.append("\r\n");
            else if (!line.empty() && line.back() == '\n')
                out.append("\n");
        } else {
            out.append(line);
        }
    }
    return out;
}

} // namespace

void check_request(http::request const& req) {
    if (req.method.empty())
        throw kerrow::http::http_error("HTTP request refused: the method is empty.");
    for (char c : req.method)
        if (!token_char(static_cast<unsigned char>(c)))
            throw kerrow::http::http_error("HTTP request refused: the method is not an HTTP token.");
    for (auto const& field : req.headers)
        if (breaks_line(field.name) || breaks_line(field.value))
            throw kerrow::http::http_error(
                "HTTP request refused: a header field holds CR, LF or NUL in its name or value.");
}

int log_curl_debug(logger_ptr const& logger, curl::easy&, curl_infotype type, std::string const& text) {
    if (!logger->should_log(95)) return 0;
    switch (type) {
    case CURLINFO_TEXT:
        logger->stream(95) << "* " << text << "\n";
        break;
    case CURLINFO_HEADER_IN:
        logger->stream(95) << "> " << redact(text) << "\n";
        break;
    case CURLINFO_HEADER_OUT:
        logger->stream(95) << "< " << redact(text) << "\n";
        break;
    case CURLINFO_DATA_IN:
    case CURLINFO_DATA_OUT:
        logger->stream(95) << text << "\n";
        break;
    case CURLINFO_END:
        logger->stream(95) << "** END ** " << text << "\n";
        break;
    default: // TLS records are never written
        break;
    }
    return 0;
}

} // namespace kerrow::protocols::http
