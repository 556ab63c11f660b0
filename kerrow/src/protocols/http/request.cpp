#include "kerrow/protocols/http/request.hpp"
#include "kerrow/protocols/http/receiver.hpp"

namespace kerrow::protocols::http {

request request::GET(net::uri u, rfc822_headers headers) { return request("GET", std::move(u), std::move(headers)); }
request request::HEAD(net::uri u, rfc822_headers headers) { return request("HEAD", std::move(u), std::move(headers)); }

request request::POST(net::uri u, rfc822_headers headers, std::string body) {
    return request("POST", std::move(u), std::move(headers), std::move(body));
}

request request::PUT(net::uri u, rfc822_headers headers, std::string body) {
    return request("PUT", std::move(u), std::move(headers), std::move(body));
}

request request::DELETE_(net::uri u, rfc822_headers headers) {
    return request("DELETE", std::move(u), std::move(headers));
}

void http_receiver_interface::on_cancelled(std::string const& text) { on_error(text); }

http_receiver_interface::~http_receiver_interface() = default;

} // namespace kerrow::protocols::http
