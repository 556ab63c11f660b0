#include "tarsel_core/distribution_plan_document.hpp"

#include "tarsel_core/distribution_plan_entry.hpp"
#include "tarsel_core/http_client.hpp"
#include "tarsel_core/plan_entry.hpp"
#include "tarsel_core/receiver_base.hpp"
#include "tarsel_core/response_dump.hpp"

#include "kerrow/net/uri.hpp"
#include "kerrow/protocols/http/request.hpp"
#include "kerrow/xml/escape.hpp"
#include "kerrow_atom/namespaces.hpp"

namespace tollary::plugin::dramsey3 {

namespace http = kerrow::protocols::http;

namespace {

class plan_entry_receiver : public dramsey3_receiver_base {
public:
    plan_entry_receiver(plan_collection_observer_ptr observer, schedule::item i,
                        std::shared_ptr<http::client_interface> client, availability_entry_provider_ptr provider,
                        std::shared_ptr<distribution_plan_expire_time_renewer> renewer,
                        std::shared_ptr<dramsey3_atom_document_monitor> monitor,
                        publishingpoint_resolver_ptr resolver, kerrow::weak_task_serializer serializer,
                        std::weak_ptr<kerrow::asyncore> loop, kerrow::logger_ptr logger)
        : dramsey3_receiver_base(std::move(i), std::move(client), std::move(provider)),
          observer_(std::move(observer)), renewer_(std::move(renewer)), monitor_(std::move(monitor)),
          resolver_(std::move(resolver)), logger_(std::move(logger)), serializer_(std::move(serializer)),
          loop_(std::move(loop)) {}

    void on_response(http::response const& r) override {
        if (r.status_code != "200" && r.status_code != "201") {
            on_error("the response is " + r.status_code + " " + r.reason);
            log_response_dump(logger_, 60, r);
            return;
        }
        distribution_plan_entry_info const info = parse_distribution_plan_entry(r.body, logger_);
        if (info.bundle_uri.empty()) {
            on_error("no bundle uri in the response");
            return;
        }
        auto entry = std::make_shared<dramsey3_distribution_plan_entry>(
            info.bundle_uri, info.edit_uri, info.expires, http_client(), provider(), renewer_, monitor_, resolver_,
            serializer_, loop_, logger_);
        if (observer_) observer_->plan_entry_created(request_item(), entry);
        if (logger_->should_log(50))
            logger_->stream(50) << "Created distribution plan entry with bundle uri:\n    " << info.bundle_uri << "\n";
    }

    void on_error(std::string const& text) override {
        if (observer_) observer_->plan_entry_creation_failed("Failed to post distribution_plan_entry (" + text + ")");
    }

private:
    plan_collection_observer_ptr observer_;
    std::shared_ptr<distribution_plan_expire_time_renewer> renewer_;
    std::shared_ptr<dramsey3_atom_document_monitor> monitor_;
    publishingpoint_resolver_ptr resolver_;
    kerrow::logger_ptr logger_;
    kerrow::weak_task_serializer serializer_;
    std::weak_ptr<kerrow::asyncore> loop_;
};

} // namespace

class dramsey3_distribution_plan_document::impl : public distribution_plan_document,
                                                  public service_document_observer,
                                                  public std::enable_shared_from_this<impl> {
public:
    impl(std::shared_ptr<http::client_interface> client, service_document_ptr service,
         availability_entry_provider_ptr provider, std::shared_ptr<distribution_plan_expire_time_renewer> renewer,
         std::shared_ptr<dramsey3_atom_document_monitor> monitor, publishingpoint_resolver_ptr resolver,
         kerrow::weak_task_serializer serializer, std::weak_ptr<kerrow::asyncore> loop,
         std::shared_ptr<schedule::moment_timer const> clock, kerrow::logger_ptr logger)
        : client_(std::move(client)), service_(std::move(service)), provider_(std::move(provider)),
          renewer_(std::move(renewer)), monitor_(std::move(monitor)), resolver_(std::move(resolver)),
          logger_(std::move(logger)), serializer_(std::move(serializer)), loop_(std::move(loop)),
          clock_(std::move(clock)) {}

    void add_publishing_point(std::string const& uri) override { points_.push_back(uri); }

    void create_entry(schedule::item i, plan_collection_observer_ptr observer) override {
        item_ = std::move(i);
        if (collection_uri_.empty()) {
            pending_ = std::move(observer);
            service_->request(item_, shared_from_this());
            return;
        }
        post_entry(observer);
    }

    void document_received(std::string const& collection_uri) override {
        collection_uri_ = collection_uri;
        if (pending_) post_entry(pending_);
    }

    void document_failed(std::string const& reason) override {
        if (!pending_) return;
        plan_collection_observer_ptr const observer = std::move(pending_);
        pending_.reset();
        observer->plan_entry_creation_failed(reason);
    }

private:
    void post_entry(plan_collection_observer_ptr const& observer) {
        kerrow::protocols::rfc822_headers headers;
        headers.insert("Content-type", "application/atom+xml;type=entry");
        headers.insert("Expect", "");
        kerrow::time const now = clock_ ? clock_->now().system() : kerrow::time::now();
        std::string body = distribution_plan_entry_document(now, points_, logger_);
        try {
            http::request post = http::request::POST(kerrow::net::uri::parse(collection_uri_), headers, std::move(body));
            schedule::item const child = child_request_item(item_);
            kerrow::scoped_logger_context context(logger_);
            auto receiver = std::make_shared<plan_entry_receiver>(observer, child, client_, provider_, renewer_,
                                                                  monitor_, resolver_, serializer_, loop_, logger_);
            send_bound_request(child, client_, post, std::move(receiver));
        } catch (kerrow::net::invalid_port_number_exception const& e) {
            if (logger_->should_log(20)) logger_->stream(20) << "Could not create distributionplan entry: " << e.what() << "\n";
            if (observer) observer->plan_entry_creation_failed(e.what());
            pending_.reset();
        }
    }

    std::shared_ptr<http::client_interface> client_;
    service_document_ptr service_;
    availability_entry_provider_ptr provider_;
    std::shared_ptr<distribution_plan_expire_time_renewer> renewer_;
    std::shared_ptr<dramsey3_atom_document_monitor> monitor_;
    std::string collection_uri_;
    std::vector<std::string> points_;
    plan_collection_observer_ptr pending_;
    publishingpoint_resolver_ptr resolver_;
    kerrow::logger_ptr logger_;
    kerrow::weak_task_serializer serializer_;
    std::weak_ptr<kerrow::asyncore> loop_;
    std::shared_ptr<schedule::moment_timer const> clock_;
    schedule::item item_;
};

distribution_plan_document::~distribution_plan_document() = default;
distribution_plan_collection_observer::~distribution_plan_collection_observer() = default;

std::string distribution_plan_entry_document(kerrow::time earliest_use, std::vector<std::string> const& points,
                                             kerrow::logger_ptr const& logger) {
    std::string text;
    text += "<atom:entry xmlns:core=\"";
    text += kerrow::atom::syndication::CORE_NAMESPACE;
    text += "\"             xmlns:atom=\"";
    text += kerrow::atom::syndication::ATOM_NAMESPACE;
    text += "\">   <atom:title />   <atom:content type=\"application/vnd.morvane.distributionplan+xml\">"
            "       <mam:distributionplan xmlns:app=\"";
    text += kerrow::atom::syndication::APP_NAMESPACE;
    text += "\"                             xmlns:mam=\"";
    text += kerrow::atom::syndication::MAM_NAMESPACE;
    text += "\">";
    text += "<mam:earliestuse>" + kerrow::as_iso8601_utc(earliest_use) + "</mam:earliestuse>";
    for (std::string const& point : points) {
        // A "&" in a query is legal in a URI but not in an attribute.
        text += "<mam:publishingpoint href=\"" + kerrow::xml_escape_text(point) + "\"/>";
        if (logger && logger->should_log(50)) logger->stream(50) << "Adding pp to plan: " << point << "\n";
    }
    text += "</mam:distributionplan></atom:content></atom:entry>";
    return text;
}

dramsey3_distribution_plan_document::dramsey3_distribution_plan_document(
    std::shared_ptr<http::client_interface> client, service_document_ptr service,
    availability_entry_provider_ptr provider, std::shared_ptr<distribution_plan_expire_time_renewer> renewer,
    std::shared_ptr<dramsey3_atom_document_monitor> monitor, publishingpoint_resolver_ptr resolver,
    kerrow::weak_task_serializer serializer, std::weak_ptr<kerrow::asyncore> loop,
    std::shared_ptr<schedule::moment_timer const> clock, kerrow::logger_ptr logger)
    : impl_(std::make_shared<impl>(std::move(client), std::move(service), std::move(provider), std::move(renewer),
                                   std::move(monitor), std::move(resolver), std::move(serializer), std::move(loop),
                                   std::move(clock), std::move(logger))) {}

dramsey3_distribution_plan_document::~dramsey3_distribution_plan_document() = default;

void dramsey3_distribution_plan_document::add_publishing_point(std::string const& uri) {
    impl_->add_publishing_point(uri);
}

void dramsey3_distribution_plan_document::create_entry(schedule::item i, plan_collection_observer_ptr observer) {
    impl_->create_entry(std::move(i), std::move(observer));
}

} // namespace tollary::plugin::dramsey3
