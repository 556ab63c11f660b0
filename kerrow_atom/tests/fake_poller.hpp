#pragma once
// A poller that records what it is asked to poll; the test answers.

#include "kerrow/protocols/http/poller.hpp"

#include <memory>
#include <vector>

namespace atom_test {

namespace http = kerrow::protocols::http;

struct fake_poller : http::poller_interface {
    struct poll {
        http::request req;
        http::http_receiver_ptr receiver;
        std::shared_ptr<int> disposed = std::make_shared<int>(0);
    };
    std::vector<poll> polls;

    kerrow::disposable_ptr schedule_for_polling(http::request req, http::http_receiver_ptr receiver) override {
        polls.push_back({std::move(req), std::move(receiver)});
        auto flag = polls.back().disposed;
        return std::make_shared<kerrow::generic_disposable>([flag] { ++*flag; });
    }
    std::size_t running() const {
        std::size_t n = 0;
        for (auto const& p : polls) n += *p.disposed == 0;
        return n;
    }
};

struct recording_receiver : http::http_receiver_interface {
    std::vector<http::response> responses;
    std::vector<std::string> errors;
    void on_response(http::response const& r) override { responses.push_back(r); }
    void on_error(std::string const& text) override { errors.push_back(text); }
};

inline http::response atom_response(std::string body, std::string type = "application/atom+xml;type=entry",
                                    std::string etag = "") {
    http::response r;
    r.status_code = "200";
    r.headers.insert("Content-Type", type);
    if (!etag.empty()) r.headers.insert("ETag", etag);
    r.body = std::move(body);
    return r;
}

} // namespace atom_test
