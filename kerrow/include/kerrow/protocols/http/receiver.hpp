#pragma once

#include <memory>
#include <string>

#include "kerrow/protocols/http/response.hpp"

namespace kerrow::protocols::http {

// Hears the one outcome of a request: a response (any status, 4xx and 5xx
// included), an error text, or a cancellation text.
class http_receiver_interface {
public:
    virtual void on_response(response const& r) = 0;
    virtual void on_error(std::string const& text) = 0;
    // Unless overridden, a cancellation is reported as an error.
    virtual void on_cancelled(std::string const& text);
    virtual ~http_receiver_interface();
};

using http_receiver_ptr = std::shared_ptr<http_receiver_interface>;

} // namespace kerrow::protocols::http
