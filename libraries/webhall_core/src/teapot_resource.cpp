#include "webhall_core/teapot_resource.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/reply_helpers.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::webhall {

namespace {

// Writes the body back as it arrives; parts that come during a write go
// out together with the next one. Connection-thread only.
class echo_body_handler : public kerrow::http::body_handler {
public:
    explicit echo_body_handler(kerrow::http::reply_ptr rep) : reply_(std::move(rep)) {}

    void data(std::string_view piece) override {
        if (writing_ || failed_) {
            if (!failed_)
                pending_.append(piece);
            return;
        }
        start_write(std::string(piece));
    }

    void end(kerrow::http::request_ptr const&, kerrow::http::reply_ptr const&) override {
        ended_ = true;
        if (!writing_)
            reply_.reset();
    }

    ~echo_body_handler() override { *alive_ = false; }

private:
    void start_write(std::string text) {
        if (!reply_)
            return;
        writing_ = true;
        auto part = std::make_shared<std::string>(std::move(text));
        auto alive = alive_;
        reply_->async_write(*part, [this, part, alive](bool failed) {
            if (!*alive)
                return;
            writing_ = false;
            if (failed) {
                // Nothing more goes out: let the connection finish now.
                failed_ = true;
                pending_.clear();
                reply_.reset();
                return;
            }
            if (!pending_.empty()) {
                std::string next;
                next.swap(pending_);
                start_write(std::move(next));
            } else if (ended_) {
                reply_.reset();
            }
        });
    }

    std::string pending_;
    kerrow::http::reply_ptr reply_;
    bool writing_ = false;
    bool ended_ = false;
    bool failed_ = false;
    // The session may drop the handler before a completion runs.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

teapot_resource::teapot_resource(kerrow::logger_ptr logger)
    : terminal_resource(kerrow::http::GET | kerrow::http::POST | kerrow::http::OPTIONS),
      logger_(std::move(logger)) {}

void teapot_resource::get(kerrow::http::request_ptr const&, kerrow::http::reply_ptr const& rep) {
    kerrow::http::reply_start(*rep, 418, kerrow::http::mime::text_plain) << "Short and stout\n";
}

kerrow::http::body_handler_ptr teapot_resource::post(kerrow::http::request_ptr const&,
                                                     kerrow::http::reply_ptr const& rep) {
    rep->status(200);
    return std::make_unique<echo_body_handler>(rep);
}

} // namespace tollary::plugin::webhall
