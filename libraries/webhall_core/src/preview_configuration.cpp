#include "webhall_core/preview_configuration.hpp"

#include <iostream>

namespace tollary::plugin::webhall {

preview_configuration::~preview_configuration() = default;

std::string preview_configuration_impl::thumbnail_height() const {
    std::lock_guard lock(mutex_);
    return settings_.thumbnail_height;
}

std::string preview_configuration_impl::thumbnail_width() const {
    std::lock_guard lock(mutex_);
    if (settings_.thumbnail_height.empty() && settings_.thumbnail_width.empty()) {
        if (logger_) logger_->log(85, "Using default width(256) for the thumbnail generation.");
        return "256";
    }
    return settings_.thumbnail_width;
}

std::optional<std::string> preview_configuration_impl::error_text() const {
    std::lock_guard lock(mutex_);
    return settings_.error_text;
}

std::string preview_configuration_impl::uri_template_for_payload_url() const {
    std::lock_guard lock(mutex_);
    return settings_.uri_template_for_payload_url;
}

std::string preview_configuration_impl::uri_template_for_inline_payload() const {
    std::lock_guard lock(mutex_);
    return settings_.uri_template_for_inline_payload;
}

void preview_configuration_impl::when_ready(std::function<void()> task, std::chrono::milliseconds) { task(); }

void preview_configuration_impl::set_settings(preview_settings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

namespace {

void replace_placeholder(std::string& text, std::string const& template_text, std::string const& placeholder,
                         std::string const& value) {
    auto const at = text.find(placeholder);
    if (at == std::string::npos) {
        std::cerr << template_text << " did not contain " << placeholder << ".\n";
        return;
    }
    text.replace(at, placeholder.size(), value);
}

std::string fill(std::string const& template_text, std::string const& request, std::string const& second_name,
                 std::string const& second) {
    if (template_text.empty()) return {};
    std::string result = template_text;
    replace_placeholder(result, template_text, "{request}", request);
    replace_placeholder(result, template_text, second_name, second);
    return result;
}

} // namespace

std::string snapshot_uri_for_payload_url(preview_configuration const& preview, std::string const& request,
                                         std::string const& payload_url) {
    return fill(preview.uri_template_for_payload_url(), request, "{payload-url}", payload_url);
}

std::string snapshot_uri_for_inline_payload(preview_configuration const& preview, std::string const& request,
                                            std::string const& payload_xml) {
    return fill(preview.uri_template_for_inline_payload(), request, "{payload-xml}", payload_xml);
}

} // namespace tollary::plugin::webhall
