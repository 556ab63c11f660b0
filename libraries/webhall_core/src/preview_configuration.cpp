/*
 * Supplies the URI templates for preview snapshots, either from the settings or from a service
 * document fetched from the preview server. The configuration object reads the tree and hands the
 * values to a service, which decides whether a retrieval is needed and keeps callbacks waiting
 * until it ends. Outcomes, including failures, are announced by queuing those callbacks on the
 * event loop, after which callers read the templates and the error text. The service belongs to
 * the thread that created it, and at most one retrieval runs at a time.
 */
#include "webhall_core/preview_configuration.hpp"

#include "webhall_core/preview_service_document.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/curl_core.hpp"
#include "kerrow/protocols/http/client.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "kerrow/protocols/http/request.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <cassert>
#include <list>
#include <thread>

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;
namespace http = kerrow::protocols::http;

preview_configuration::~preview_configuration() = default;

// The default applies when both sizes are empty. With a height of "100" and no width, the result
// is an empty width, leaving the height in charge.
std::string static_preview_configuration::thumbnail_width() const {
    if (settings_.thumbnail_height.empty() && settings_.thumbnail_width.empty()) return "256";
    return settings_.thumbnail_width;
}

namespace detail {

// Hears the one outcome of a service-document GET.
class service_doc_receiver : public http::http_receiver_interface {
public:
    using result_callback = std::function<void(std::string const&, std::optional<std::string> const&)>;
    service_doc_receiver(result_callback result, std::string host, kerrow::logger_ptr logger)
        : result_(std::move(result)), host_(std::move(host)), logger_(std::move(logger)) {}

    void on_response(http::response const& r) override {
        // The status is compared as text, and anything but "200" takes the error path. A 404 thus
        // yields "Received an unexpected status code: 404 Not Found."
        if (r.status_code != "200") {
            on_error("Received an unexpected status code: " + r.status_code + " " + r.reason + ".");
            return;
        }
        if (logger_)
            logger_->log(85, "Received a service document from preview server(" + host_ + "). Body:\n" + r.body);
        result_(r.body, std::nullopt);
    }
    // An empty body goes with the error text; the receiver of the result tells failure by the
    // presence of the error, not by the body.
    void on_error(std::string const& text) override { result_("", text); }
    // A cancelled retrieval reports nothing.
    void on_cancelled(std::string const&) override {}
    ~service_doc_receiver() override = default;

private:
    result_callback result_;
    std::string host_;
    kerrow::logger_ptr logger_;
};

} // namespace detail

// Keeps the effective templates and the callbacks waiting for them; see
// the states in libraries/webhall_core/README.md (waiting, retrieving, ready).
class preview_template_uri_service : public std::enable_shared_from_this<preview_template_uri_service> {
public:
    preview_template_uri_service(kerrow::logger_ptr logger, boost::asio::io_context& io,
                                 std::shared_ptr<kerrow::asyncore> const& loop)
        : logger_(std::move(logger)), core_(std::make_shared<kerrow::curl_core>(logger_, io)), client_(core_),
          loop_(loop), owner_(std::this_thread::get_id()) {}

    ~preview_template_uri_service() {
        // The client's last copy goes first, so no receiver call follows.
        if (request_) request_->dispose();
    }

    // Takes over new settings. Two configured templates end the need for a retrieval; otherwise a
    // changed host makes the service unready, so the next registration fetches again. An unchanged
    // host does not by itself start or stop anything.
    void reload_configuration(std::string const& host, std::string const& payload, std::string const& inline_) {
        check_thread();
        log(85, "The preview configurations have been reloaded.\n\thost: " + host + "\n\tpayload_uri: " + payload +
                    "\n\tinline_payload_uri: " + inline_);
        error_ = validate_preview_settings(host, payload, inline_);
        // No preview server at all is a configuration of its own (feeds
        // without previews), not a fault: below the default log level.
        bool const none_configured = host.empty() && payload.empty() && inline_.empty();
        if (error_) log(none_configured ? 60 : 20, *error_ + "\n");
        // The old host is saved before it is overwritten, because the comparison below decides
        // whether earlier results still apply.
        std::string const old_host = host_;
        host_ = host;
        if (!payload.empty() && !inline_.empty()) {
            ready_ = true;
            // A cancelled retrieval reports nothing, so the waiting callbacks have to be released
            // here after the cancel.
            cancel_request();
            // This queues the callbacks as loop tasks instead of calling them, and the templates
            // they will read are stored at the end of this method.
            notify_uri_templates_ready();
        } else if (host != old_host) {
            ready_ = false;
            if (request_) {
                log(85, "Changing host configuration when requesting to the current preview server (" + old_host +
                            "). Cancel the ongoing request and request to the new host (" + host + ") instead.\n");
                // The waiting callbacks stay in the list across the cancel and are answered by the
                // new request. The timeout is a fixed five seconds because the one given at
                // registration is not kept.
                cancel_request();
                request_service_document(host, std::chrono::seconds(5));
            }
        }
        payload_template_ = payload;
        inline_template_ = inline_;
    }

    // Runs the callback once the templates are settled, through a loop task in each of the three
    // cases. Being called does not mean success: the caller still has to look at the error and the
    // templates.
    void register_for_uri_templates(std::function<void()> callback, std::chrono::milliseconds timeout) {
        check_thread();
        if (ready_) {
            log(85, "Register for uri templates when they are ready to be used. No request is sending.");
            post_ready_callback(std::move(callback));
        } else if (!host_.empty()) {
            log(85, "Register cb for uri templates.");
            // The callback must be in the list before the request starts, because a bad port or a
            // refused request releases the list at once.
            callbacks_.push_back(std::make_shared<std::function<void()>>(std::move(callback)));
            // If a retrieval is already running, this call joins it and its own timeout has no
            // effect.
            request_service_document(host_, timeout);
        } else {
            // Without a host there is nothing to fetch, so the callback is queued at once instead
            // of waiting for an answer that cannot come.
            post_ready_callback(std::move(callback));
        }
    }

    std::optional<std::string> const& error() const { return error_; }
    std::string const& payload_template() const { return payload_template_; }
    std::string const& inline_template() const { return inline_template_; }

private:
    // The state has no mutex; confinement to one thread replaces it. The assertion disappears in
    // builds with NDEBUG.
    void check_thread() const { assert(std::this_thread::get_id() == owner_); }

    void log(int level, std::string const& text) const {
        if (logger_) logger_->log(level, text);
    }

    void request_service_document(std::string const& host, std::chrono::milliseconds timeout) {
        // A set handle means a retrieval is in flight. Its end releases the whole list of
        // callbacks, so a second request would add nothing.
        if (request_) {
            log(85, "A request to preview server " + host + " is now on-going. Waiting for response.\n");
            return;
        }
        log(85, "Requesting a service document from preview server " + host);
        // The weak reference lets the service be destroyed during a retrieval; a result that
        // arrives afterwards finds no service and is dropped.
        std::weak_ptr<preview_template_uri_service> weak = weak_from_this();
        auto receiver = std::make_shared<detail::service_doc_receiver>(
            [weak](std::string const& body, std::optional<std::string> const& error) {
                if (auto self = weak.lock()) self->handle_service_document_result(body, error);
            },
            host, logger_);
        url_parts parts;
        try {
            parts.parse(host);
        } catch (kerrow::net::invalid_port_number_exception const&) {
            error_ = "Invalid Preview Server Service Document URI: " + host +
                     ".\nThe port is not a number.\nPlease correct the preview server setting "
                     "(/config/preview_server/host).";
            log(20, *error_ + "\n");
            // Trying again cannot help while the host text stays the same, so the service counts
            // as settled. Later registrations are answered at once and see this error, until
            // another host is configured.
            ready_ = true;
            notify_uri_templates_ready();
            return;
        }
        // The timeout is set on the client, so it has to precede the request it is meant for.
        client_.set_timeout(kerrow::timedelta::milliseconds(timeout.count()));
        try {
            request_ = client_.request(http::request::GET(parts), receiver);
        } catch (std::exception const& e) {
            // A request the client refuses is a failed retrieval, reported
            // as one; the waiting callbacks still run.
            handle_service_document_result("", std::string(e.what()));
        }
    }

    // Ends a retrieval in either way. After an error the service stays unready, so the next
    // registration starts a new attempt, as the message promises.
    void handle_service_document_result(std::string const& body, std::optional<std::string> const& error) {
        check_thread();
        if (error) {
            error_ = "Failed to retrieve the Preview Server Service Document located at " + host_ + ".\n" + *error +
                     "\nA new retrieval attempt will be made for the next request.";
            log(20, *error_ + "\nPlease make sure that the preview server setting (/config/preview_server/host) "
                              "is correct and the preview server (" + host_ + ") is running.\n");
        } else {
            extract_uri_templates(body);
        }
        notify_uri_templates_ready();
        // Dropping the finished handle is what allows the next retrieval; while it is set, new
        // requests are merely joined to the old one.
        request_.reset();
    }

    // Replaces the templates with those of the document. The old ones are cleared first because
    // the parser leaves its outputs alone when it finds nothing.
    void extract_uri_templates(std::string const& body) {
        payload_template_.clear();
        inline_template_.clear();
        // An empty body leaves the service unready, so the next registration asks the server
        // again.
        if (body.empty()) return;
        // Any non-empty answer settles the matter, even one that cannot be parsed or lacks a
        // template. The error then stays in force without further requests until the host changes.
        ready_ = true;
        parse_service_document(body, payload_template_, inline_template_, logger_);
        std::string const upgrade = "\nPlease upgrade your Preview Server to at least version 4.0 and restart the QOR.";
        if (!payload_template_.empty() && !inline_template_.empty()) {
            // The templates came from the server here, so the message leaves out the names of the
            // settings.
            if (auto invalid = validate_uri_templates(payload_template_, inline_template_, false)) {
                error_ = "The Preview Server Service Document located at " + host_ +
                         " contains invalid URI templates.\n" + *invalid + upgrade;
                log(20, *error_ + "\n");
            } else {
                error_.reset();
                log(40, "Successfully retrieved the URI templates from the Preview Server Service Document located "
                        "at " + host_ + "\n");
            }
        } else {
            error_ = "The Preview Server Service Document located at " + host_ +
                     " did not contain required URI templates." + upgrade;
            log(20, *error_ + "\n");
        }
    }

    // If the loop no longer exists, the callback is discarded without being run.
    void post_ready_callback(std::function<void()> callback) {
        auto loop = loop_.lock();
        if (!loop) return;
        loop->add_task(std::move(callback), "notify template uris ready callback");
    }

    void notify_uri_templates_ready() {
        // The list is emptied before the callbacks are posted, so a callback that registers again
        // goes into a new round and is not mixed with this one. The clear gives the moved-from
        // list a definite state.
        auto waiting = std::move(callbacks_);
        callbacks_.clear();
        for (auto const& cb : waiting) post_ready_callback(*cb);
    }

    void cancel_request() {
        if (!request_) return;
        log(85, "Canceling the ongoing request to " + host_ + "\n");
        // The member is emptied before the handle is disposed, so code reached from the dispose
        // sees no retrieval in progress.
        auto handle = std::move(request_);
        request_.reset();
        handle->dispose();
    }

    // True when no retrieval is needed. It does not promise usable templates, since a bad port or
    // a faulty document also sets it.
    bool ready_ = false;
    // Members are initialized in declaration order: the core uses the logger and the client uses
    // the core, so these three must keep their order.
    kerrow::logger_ptr logger_;
    std::shared_ptr<kerrow::curl_core> core_;
    http::client client_;
    kerrow::disposable_ptr request_;
    // Held weakly, so the service does not keep the event loop alive.
    std::weak_ptr<kerrow::asyncore> loop_;
    std::list<std::shared_ptr<std::function<void()>>> callbacks_;
    std::string host_, payload_template_, inline_template_;
    // Empty when the last validation or retrieval succeeded; otherwise the text that callers can
    // show.
    std::optional<std::string> error_;
    std::thread::id owner_;
};

preview_configuration_impl::preview_configuration_impl(kerrow::logger_ptr logger, schedule::sequencer const& engine)
    : service_(std::make_shared<preview_template_uri_service>(logger, engine.asio(), engine.shared_asyncore())) {
    // The first reload happens during construction, so the service has its settings before anyone
    // can register.
    reload(logger, engine.element()->get_document());
}

preview_configuration_impl::~preview_configuration_impl() = default;

void preview_configuration_impl::register_for_uri_templates(std::function<void()> callback,
                                                            std::chrono::milliseconds timeout) {
    service_->register_for_uri_templates(std::move(callback), timeout);
}

std::optional<std::string> preview_configuration_impl::error() const { return service_->error(); }

std::string preview_configuration_impl::uri_template_for_payload_url() const { return service_->payload_template(); }

std::string preview_configuration_impl::uri_template_for_inline_payload() const {
    return service_->inline_template();
}

// Copies the settings out of the tree and passes them to the service. If the preview server entry
// is missing, the fields keep their previous values and those are passed on.
void preview_configuration_impl::reload(kerrow::logger_ptr const& logger, trevo::document const& document) {
    {
        // The lock covers just the tree reads. It ends before the service is called, so logging
        // and starting a request do not hold up other users of the document.
        trevo::document_lock lock(document);
        trevo::node const config = tu::get_entry(document.as_node(), "/config");
        trevo::node const settings = config ? tu::find_child_element(config, "preview_server") : trevo::node();
        if (settings) {
            auto log = [&](int level, std::string const& text) {
                if (logger) logger->log(level, text);
            };
            host_ = tu::simple_flatten(tu::acquire_child_element(settings, "host"));
            name_ = tu::simple_flatten(tu::find_child_element(settings, "name"));
            // Pairs each field with the name of its child element, so that both templates are read
            // and logged in the same way.
            for (auto [field, child] : {std::pair{&payload_template_, "uri_template_for_payload_url"},
                                        std::pair{&inline_template_, "uri_template_for_inline_payload"}}) {
                *field = tu::simple_flatten(tu::find_child_element(settings, child));
                if (field->empty()) log(85, std::string("No ") + child + " in the configuration.");
            }
            trevo::node const sizes = tu::acquire_child_element(settings, "settings");
            thumbnail_width_ = tu::simple_flatten(tu::find_child_element(sizes, "thumbnail_width"));
            thumbnail_height_ = tu::simple_flatten(tu::find_child_element(sizes, "thumbnail_height"));
            // The default width is used only when neither size is given. A height alone is
            // respected and leaves the width empty.
            if (thumbnail_width_.empty() && thumbnail_height_.empty()) {
                log(85, "Using default width(256) for the thumbnail generation.\n");
                thumbnail_width_ = tu::acquire_child_element_text(sizes, "thumbnail_width", "256");
            }
        }
    }
    service_->reload_configuration(host_, payload_template_, inline_template_);
}

// Fills the template for a payload that the preview server fetches by URL. Without a template the
// result is an empty string, which callers must expect.
std::string snapshot_uri_for_payload_url(preview_configuration const& preview, std::string const& request,
                                         std::string const& payload_url) {
    return expand_snapshot_uri(preview.uri_template_for_payload_url(), payload_url_placeholder, request,
                               payload_url);
}

// Does the same for a payload sent as XML text, using the other template and its own placeholder.
std::string snapshot_uri_for_inline_payload(preview_configuration const& preview, std::string const& request,
                                            std::string const& payload_xml) {
    return expand_snapshot_uri(preview.uri_template_for_inline_payload(), payload_xml_placeholder, request,
                               payload_xml);
}

} // namespace tollary::plugin::webhall
