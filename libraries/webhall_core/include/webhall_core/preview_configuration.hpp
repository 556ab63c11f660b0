#pragma once

// The preview server as the resources see it: its settings (read from
// /config/preview_server), the two snapshot URI templates (configured, or
// fetched from the server's service document) and why it cannot be used.
// Everything runs on the engine thread (lookups, the HTTP client's
// completions and the settings resource share it), so nothing here takes a
// lock; debug builds check the thread.

#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tollary::schedule {
class sequencer;
}

namespace tollary::plugin::webhall {

class preview_configuration {
public:
    virtual ~preview_configuration();
    // The configured texts, as stored (no number conversion).
    virtual std::string thumbnail_height() const = 0;
    virtual std::string thumbnail_width() const = 0;
    virtual std::string name() const { return {}; }
    virtual std::string host() const { return {}; }
    // Runs `callback` once, later, on the event loop, when the templates
    // are known or a retrieval ended (cut after `timeout`).
    virtual void register_for_uri_templates(std::function<void()> callback, std::chrono::milliseconds timeout) = 0;
    // Why the preview server cannot be used; none while it can.
    virtual std::optional<std::string> error() const = 0;
    // The effective templates.
    virtual std::string uri_template_for_payload_url() const = 0;
    virtual std::string uri_template_for_inline_payload() const = 0;
    // The templates as configured.
    virtual std::string configured_uri_template_for_payload_url() const { return {}; }
    virtual std::string configured_uri_template_for_inline_payload() const { return {}; }
    // Rereads /config/preview_server and reconfigures the template service.
    virtual void reload(kerrow::logger_ptr const&, trevo::document const&) {}
    bool payload_url_template_empty() const { return uri_template_for_payload_url().empty(); }

    // The names the element serialisers use.
    std::optional<std::string> error_text() const { return error(); }
    void when_ready(std::function<void()> callback, std::chrono::milliseconds timeout) {
        register_for_uri_templates(std::move(callback), timeout);
    }
};

using preview_configuration_ptr = std::shared_ptr<preview_configuration>;

class preview_template_uri_service;

// The webhall's preview configuration over its own template service.
class preview_configuration_impl : public preview_configuration {
public:
    preview_configuration_impl(kerrow::logger_ptr logger, schedule::sequencer const& engine);
    ~preview_configuration_impl() override;

    std::string thumbnail_height() const override { return thumbnail_height_; }
    std::string thumbnail_width() const override { return thumbnail_width_; }
    std::string name() const override { return name_; }
    std::string host() const override { return host_; }
    void register_for_uri_templates(std::function<void()> callback, std::chrono::milliseconds timeout) override;
    std::optional<std::string> error() const override;
    std::string uri_template_for_payload_url() const override;
    std::string uri_template_for_inline_payload() const override;
    std::string configured_uri_template_for_payload_url() const override { return payload_template_; }
    std::string configured_uri_template_for_inline_payload() const override { return inline_template_; }
    void reload(kerrow::logger_ptr const& logger, trevo::document const& document) override;

private:
    std::string host_, thumbnail_height_, thumbnail_width_, name_, payload_template_, inline_template_;
    std::shared_ptr<preview_template_uri_service> service_;
};

// Fixed settings and always ready: for the serialisers' own tests and
// benchmarks, which need no preview server.
struct preview_settings {
    std::string thumbnail_height;
    std::string thumbnail_width;
    std::optional<std::string> error_text;
    std::string uri_template_for_payload_url;
    std::string uri_template_for_inline_payload;
};

class static_preview_configuration : public preview_configuration {
public:
    explicit static_preview_configuration(kerrow::logger_ptr = {}, preview_settings settings = {})
        : settings_(std::move(settings)) {}
    std::string thumbnail_height() const override { return settings_.thumbnail_height; }
    std::string thumbnail_width() const override;
    std::optional<std::string> error() const override { return settings_.error_text; }
    std::string uri_template_for_payload_url() const override { return settings_.uri_template_for_payload_url; }
    std::string uri_template_for_inline_payload() const override {
        return settings_.uri_template_for_inline_payload;
    }
    // Runs the callback at once.
    void register_for_uri_templates(std::function<void()> callback, std::chrono::milliseconds) override {
        callback();
    }
    void set_settings(preview_settings settings) { settings_ = std::move(settings); }

private:
    preview_settings settings_;
};

// The payload-URL template with "{request}" and "{payload-url}" replaced
// (both already percent-encoded); empty without a template.
std::string snapshot_uri_for_payload_url(preview_configuration const& preview, std::string const& request,
                                         std::string const& payload_url);
// The same with the inline template and "{payload-xml}".
std::string snapshot_uri_for_inline_payload(preview_configuration const& preview, std::string const& request,
                                            std::string const& payload_xml);

} // namespace tollary::plugin::webhall
