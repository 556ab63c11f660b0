#pragma once

// The HTTP library's types the connection uses. Included only by the
// api/*.cpp files (Beast is slow to compile).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include "api/field_arena.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <string>

namespace tollary::plugin::webhall::api {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// The loop's own executor type, not the type-erased default that every
// completion of the connection would otherwise go through.
using loop_executor = boost::asio::io_context::executor_type;
using loop_socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, loop_executor>;
// The connection keeps its own deadline (http_session).
using connection_stream = loop_socket;

// The fields of the request under way and of the answer being built live
// in their connection's arenas (field_arena.hpp).
using arena_fields = bhttp::basic_fields<arena_allocator<char>>;
using request_message = bhttp::request<bhttp::buffer_body, arena_fields>;
using request_parser = bhttp::request_parser<bhttp::buffer_body, arena_allocator<char>>;
using response_header = bhttp::response<bhttp::empty_body, arena_fields>;

// "Name: value" lines of a trace; Authorization and Cookie values are
// never written.
template <bool isRequest, class Fields>
void trace_fields(std::string& out, bhttp::header<isRequest, Fields> const& h) {
    for (auto const& f : h) {
        out += "  ";
        out.append(f.name_string().data(), f.name_string().size());
        out += ": ";
        if (f.name() == bhttp::field::authorization || f.name() == bhttp::field::cookie ||
            f.name() == bhttp::field::proxy_authorization)
            out += "<redacted>";
        else
            out.append(f.value().data(), f.value().size());
        out += "\n";
    }
    out += "\n";
}

// The HTTP library has no reason phrase for 418.
template <class Fields>
void name_status(bhttp::header<false, Fields>& h) {
    if (h.result_int() == 418)
        h.reason("I'm a teapot");
}

// The reason phrase that goes out, as if name_status had run.
template <class Fields>
beast::string_view status_reason(bhttp::header<false, Fields> const& h) {
    if (h.result_int() == 418)
        return "I'm a teapot";
    return h.reason();
}

// A Content-Length field that is written after the header's own fields
// rather than stored among them, as setting it last would place it.
struct length_field {
    char text[24];
    std::size_t size = 0;
    explicit length_field(std::uint64_t n) { size = static_cast<std::size_t>(std::to_chars(text, text + sizeof text, n).ptr - text); }
    std::string_view value() const { return {text, size}; }
};

// Appends the header as the library's serializer writes it: status line,
// the fields in their order (`length` last), the empty line.
template <class Fields>
void append_header(std::string& out, bhttp::header<false, Fields> const& h, length_field const* length = nullptr) {
    unsigned const version = h.version();
    unsigned const code = h.result_int();
    char const line[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                         static_cast<char>('0' + version % 10), ' ', static_cast<char>('0' + code / 100),
                         static_cast<char>('0' + code / 10 % 10), static_cast<char>('0' + code % 10), ' '};
    auto const reason = status_reason(h);
    std::size_t size = sizeof line + reason.size() + 4;
    for (auto const& f : h)
        size += f.name_string().size() + f.value().size() + 4;
    std::string_view const length_name = "Content-Length: ";
    if (length)
        size += length_name.size() + length->size + 2;
    std::size_t at = out.size();
    out.resize(at + size);
    auto put = [&](char const* data, std::size_t n) {
        std::memcpy(out.data() + at, data, n);
        at += n;
    };
    put(line, sizeof line);
    put(reason.data(), reason.size());
    put("\r\n", 2);
    for (auto const& f : h) {
        auto const name = f.name_string();
        auto const value = f.value();
        put(name.data(), name.size());
        put(": ", 2);
        put(value.data(), value.size());
        put("\r\n", 2);
    }
    if (length) {
        put(length_name.data(), length_name.size());
        put(length->text, length->size);
        put("\r\n", 2);
    }
    put("\r\n", 2);
}

template <class Fields>
std::string response_trace(bhttp::header<false, Fields> const& h, length_field const* length = nullptr) {
    std::string out = "HTTP/" + std::to_string(h.version() / 10) + "." + std::to_string(h.version() % 10) + " " +
                      std::to_string(h.result_int()) + " (" + std::string(status_reason(h)) +
                      ")\n";
    trace_fields(out, h);
    if (length) {
        out.pop_back();
        out += "  Content-Length: ";
        out += length->value();
        out += "\n\n";
    }
    return out;
}

} // namespace tollary::plugin::webhall::api
