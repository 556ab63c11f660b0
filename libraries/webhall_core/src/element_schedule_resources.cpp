#include "webhall_core/element_schedule_resources.hpp"

#include "webhall_core/element_helpers.hpp"
#include "webhall_core/element_schedule_documents.hpp"
#include "webhall_core/element_schedule_manager.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow_atom/syndication.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <sstream>

namespace tollary::plugin::webhall {

namespace {

namespace tu = trevo::treeutil;
namespace syn = kerrow::atom::syndication;
char const profiles_path[] = "/config/profiles/";

std::string const& feed_id() {
    static std::string const id = boost::uuids::to_string(boost::uuids::random_generator()());
    return id;
}

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger) logger->log(level, text);
}

std::shared_ptr<element_schedule_manager> manager_or_not_found(trevo::node const& profile,
                                                               kerrow::logger_ptr const& logger) {
    if (auto m = find_element_schedule_manager(profile)) return m;
    std::string const message = "No element have been scheduled on profile " + tu::path(trevo::const_node(profile));
    log(logger, 40, message + "\n");
    throw kerrow::http::not_found_error(message);
}

// An unknown or expired id on GET: 404 with the manager's text, as DELETE.
schedule_info info_or_not_found(trevo::node const& profile, std::string const& id, kerrow::logger_ptr const& logger) {
    try {
        return manager_or_not_found(profile, logger)->get_schedule_info(id);
    } catch (scheduled_element_error const& e) {
        throw kerrow::http::not_found_error(e.what());
    }
}

// The entries of every profile with a manager, in document order.
void write_all_entries(kerrow::xml::xml_ostream_base& out, trevo::document const& doc, kerrow::net::URI const& base) {
    trevo::node const profiles = tu::acquire_entry(doc.as_node(), profiles_path);
    for (trevo::node_impl* child : profiles->children()) {
        if (child->type() != trevo::node_types::element_node) continue;
        trevo::node const profile(child);
        auto const manager = find_element_schedule_manager(profile);
        if (!manager) continue;
        for (std::string const& id : manager->listable_ids())
            write_element_schedule_entry(out, profile, base, id, manager->get_schedule_info(id), true);
    }
}

class element_schedule_collection : public kerrow::http::terminal_resource {
public:
    element_schedule_collection(kerrow::logger_ptr logger, trevo::document doc)
        : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), logger_(std::move(logger)),
          document_(std::move(doc)) {}

    std::string etag(kerrow::http::request_ptr const& req) override {
        trevo::document_lock lock(document_);
        std::ostringstream text;
        text << feed_id() << " " << tu::acquire_updated(tu::acquire_entry(document_.as_node(), profiles_path));
        {
            kerrow::xml::xml_ostream out(text);
            write_all_entries(out, document_, req->base_uri());
        }
        return crc32_text(text.str());
    }

    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override {
        trevo::document_lock lock(document_);
        std::ostream& body = kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_feed);
        kerrow::xml::xml_ostream out(body);
        syn::scoped_feed feed(out, std::string(), syn::scoped_feed::no_declaration);
        feed.author("Tollary");
        feed.id(feed_id());
        feed.title("Element feed for " + req->uri().get_path());
        feed.updated(tu::acquire_updated(tu::acquire_entry(document_.as_node(), profiles_path)));
        syn::scoped_link(out, req->uri().string()).rel("self").type("application/atom+xml;type=feed");
        write_all_entries(out, document_, req->base_uri());
    }

private:
    kerrow::logger_ptr logger_;
    trevo::document document_;
};

class element_schedule_entry : public kerrow::http::terminal_resource {
public:
    element_schedule_entry(kerrow::logger_ptr logger, trevo::document doc, trevo::node profile, std::string id,
                           bool resource)
        : terminal_resource(resource ? kerrow::http::GET | kerrow::http::DELETE | kerrow::http::OPTIONS
                                     : kerrow::http::GET | kerrow::http::OPTIONS),
          logger_(std::move(logger)), document_(std::move(doc)), profile_(std::move(profile)), id_(std::move(id)),
          resource_(resource) {}

    std::string etag(kerrow::http::request_ptr const& req) override {
        trevo::document_lock lock(document_);
        schedule_info const info = info_or_not_found(profile_, id_, logger_);
        if (resource_)
            return crc32_text(tu::path(trevo::const_node(profile_)) + " " + info.command + " " + info.document);
        return crc32_text(entry_text(req, info));
    }

    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override {
        trevo::document_lock lock(document_);
        schedule_info const info = info_or_not_found(profile_, id_, logger_);
        if (resource_) {
            std::ostringstream text;
            {
                kerrow::xml::xml_ostream out(text);
                write_element_schedule_document(out, profile_, req->base_uri(), info, false);
            }
            kerrow::http::reply_start(*rep, 200, kerrow::http::mime::element_schedule) << text.str();
            return;
        }
        kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_entry) << entry_text(req, info);
    }

    void http_delete(kerrow::http::request_ptr const&, kerrow::http::reply_ptr const& rep) override {
        trevo::document_lock lock(document_);
        auto const manager = manager_or_not_found(profile_, logger_);
        try {
            manager->cancel(id_);
        } catch (scheduled_element_error const& e) {
            std::string message = "Could not find element schedule id " + id_ + " on the profile " +
                                  tu::path(trevo::const_node(profile_)) + ".";
            if (*e.what()) message += std::string(" (") + e.what() + ")";
            log(logger_, 40, message + "\n");
            throw kerrow::http::not_found_error(message);
        }
        kerrow::http::no_content(*rep);
    }

private:
    std::string entry_text(kerrow::http::request_ptr const& req, schedule_info const& info) const {
        std::ostringstream text;
        {
            kerrow::xml::xml_ostream out(text);
            write_element_schedule_entry(out, profile_, req->base_uri(), id_, info, false);
        }
        return text.str();
    }

    kerrow::logger_ptr logger_;
    trevo::document document_;
    trevo::node profile_;
    std::string id_;
    bool resource_;
};

} // namespace

kerrow::http::resource_ptr element_schedule_lookup::lookup(std::string const& path,
                                                           kerrow::http::request::query_map const&) {
    trevo::document const doc = get_document();
    if (path.empty() || path == "/") return std::make_shared<element_schedule_collection>(logger_, doc);
    element_schedule_path const parsed = parse_element_schedule_path(path);
    trevo::document_lock lock(doc);
    trevo::node const profile = tu::get_entry(doc.as_node(), profiles_path + parsed.profile);
    if (!profile) throw kerrow::http::not_found_error("Could not find a profile from the requested URL.");
    return std::make_shared<element_schedule_entry>(logger_, doc, profile, parsed.id, parsed.resource);
}

} // namespace tollary::plugin::webhall
