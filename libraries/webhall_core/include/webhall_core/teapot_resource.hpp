#pragma once

// "/coffee": GET answers 418; POST echoes the body as it arrives.

#include "kerrow/http/resource.hpp"
#include "kerrow/log/logger.hpp"

namespace tollary::plugin::webhall {

class teapot_resource : public kerrow::http::terminal_resource {
public:
    explicit teapot_resource(kerrow::logger_ptr logger);
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    kerrow::http::body_handler_ptr post(kerrow::http::request_ptr const& req,
                                        kerrow::http::reply_ptr const& rep) override;

private:
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::webhall
