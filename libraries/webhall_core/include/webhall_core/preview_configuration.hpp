#pragma once

// What the resources need of the preview server: the thumbnail size, the
// snapshot URI templates and whether its set-up failed. Stand-in until the
// preview configuration is built: always ready, settings given by the owner.

#include "kerrow/log/logger.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tollary::plugin::webhall {

class preview_configuration {
public:
    virtual ~preview_configuration();
    // The configured height, empty when absent.
    virtual std::string thumbnail_height() const = 0;
    // The configured width; "256" when neither height nor width is set.
    virtual std::string thumbnail_width() const = 0;
    // Why the preview server cannot be used; none while it can.
    virtual std::optional<std::string> error_text() const = 0;
    // Templates with "{request}" and "{payload-url}" / "{payload-xml}".
    virtual std::string uri_template_for_payload_url() const = 0;
    virtual std::string uri_template_for_inline_payload() const = 0;
    // Runs `task` once the templates are known or `limit` has passed.
    virtual void when_ready(std::function<void()> task, std::chrono::milliseconds limit) = 0;
};

struct preview_settings {
    std::string thumbnail_height;
    std::string thumbnail_width;
    std::optional<std::string> error_text;
    std::string uri_template_for_payload_url;
    std::string uri_template_for_inline_payload;
};

class preview_configuration_impl : public preview_configuration {
public:
    explicit preview_configuration_impl(kerrow::logger_ptr logger, preview_settings settings = {})
        : logger_(std::move(logger)), settings_(std::move(settings)) {}
    std::string thumbnail_height() const override;
    std::string thumbnail_width() const override;
    std::optional<std::string> error_text() const override;
    std::string uri_template_for_payload_url() const override;
    std::string uri_template_for_inline_payload() const override;
    void when_ready(std::function<void()> task, std::chrono::milliseconds limit) override;
    void set_settings(preview_settings settings);

private:
    kerrow::logger_ptr logger_;
    mutable std::mutex mutex_;
    preview_settings settings_;
};

using preview_configuration_ptr = std::shared_ptr<preview_configuration>;

// The payload-URL template with "{request}" and "{payload-url}" replaced
// (both already percent-encoded); empty without a template. A missing
// placeholder is reported on standard error and left out.
std::string snapshot_uri_for_payload_url(preview_configuration const& preview, std::string const& request,
                                         std::string const& payload_url);
// The same with the inline template and "{payload-xml}".
std::string snapshot_uri_for_inline_payload(preview_configuration const& preview, std::string const& request,
                                            std::string const& payload_xml);

} // namespace tollary::plugin::webhall
