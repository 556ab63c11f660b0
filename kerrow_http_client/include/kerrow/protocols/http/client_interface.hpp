#pragma once

#include "kerrow/core/disposable.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "kerrow/protocols/http/request.hpp"

namespace kerrow::protocols::http {

// Something that runs HTTP requests asynchronously and reports the one
// outcome of each to its receiver. Disposing the returned handle cancels
// the request if it has not finished yet.
class client_interface {
public:
    virtual disposable_ptr request(http::request req, http_receiver_ptr receiver) = 0;
    virtual ~client_interface();
};

} // namespace kerrow::protocols::http
