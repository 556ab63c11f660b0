#include "webhall_core/settings_resources.hpp"

#include "webhall_core/element_helpers.hpp"
#include "webhall_core/preview_service_document.hpp"
#include "webhall_core/resource_helpers.hpp"

#include "element_library/asset_entry.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/xml/xml_producer.hpp"
#include "kerrow_atom/syndication.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/utils/field_rules.hpp"
#include "trevo/utils/identifiers.hpp"
#include "trevo/xml/xml_io.hpp"

#include <sstream>

namespace tollary::plugin::webhall {

namespace syn = kerrow::atom::syndication;
namespace tu = trevo::treeutil;
namespace http = kerrow::http;

setting::~setting() = default;

trevo::node setting::entry() { return tu::acquire_entry(document_.as_node(), path_); }
std::string setting::atom_id() { return trevo::utils::acquire_atom_id(entry()); }
std::string setting::author() { return get_or_set_author(entry()); }
std::string setting::updated() { return tu::acquire_updated(entry()); }
std::string setting::uri(kerrow::net::URI const& base) const { return (base / "settings" / name()).string(); }

void setting::write_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base) {
    syn::scoped_entry e(out);
    e.id(atom_id());
    e.summary(description());
    e.title(name());
    e.author(author());
    e.updated(updated());
    write_links(base, out);
    if (preview_category_) syn::scoped_category(out, "preview server");
    syn::scoped_content content(out, http::to_string(http::mime::payload));
    write_payload(base, out);
}

namespace {

char const entry_type[] = "application/atom+xml;type=entry";

void payload_document(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base, std::string const& name,
                      std::vector<std::pair<std::string, std::string>> const& values) {
    scoped_payload payload(out, (base / "models" / "settings" / name).string());
    out.start_element("field");
    out.start_attribute("name");
    out.write_text(name);
    out.end_attribute();
    for (auto const& [field, value] : values)
        write_payload_field(out, field, value);
    out.end_element("field");
}

class loglevel_setting : public setting {
public:
    explicit loglevel_setting(trevo::document doc) : setting(std::move(doc), "/scheduler/log_level", false) {}
    void write_payload(kerrow::net::URI const& base, kerrow::xml::xml_ostream_base& out) override {
        payload_document(out, base, name(), {{"log-level", tu::simple_flatten(entry())}});
    }
    std::string description() const override {
        return "Tollary log level setting. This setting can be an integer between 0 and 100, where 0 means no "
               "logging and 100 is the highest level of logging possible.";
    }
    std::string name() const override { return "log-level"; }
    void update(std::string const&) override {}
    void write_links(kerrow::net::URI const& base, kerrow::xml::xml_ostream_base& out) override {
        syn::scoped_link(out, uri(base)).rel("self").type(entry_type);
    }
};

class preview_server_setting : public setting {
public:
    preview_server_setting(kerrow::logger_ptr logger, preview_configuration_ptr const& preview, trevo::document doc)
        : setting(std::move(doc), "/config/preview_server", true), logger_(std::move(logger)), preview_(preview) {}

    void write_payload(kerrow::net::URI const& base, kerrow::xml::xml_ostream_base& out) override {
        auto const preview = configuration();
        std::vector<std::pair<std::string, std::string>> values;
        auto add = [&](char const* field, std::string const& value, bool always = false) {
            if (always || !value.empty()) values.emplace_back(field, value);
        };
        add("host", preview->host());
        add("name", preview->name(), true);
        add("uri-template-for-payload-url", preview->uri_template_for_payload_url());
        add("uri-template-for-inline-payload", preview->uri_template_for_inline_payload());
        add("thumbnail-width", preview->thumbnail_width());
        add("thumbnail-height", preview->thumbnail_height());
        payload_document(out, base, name(), values);
    }
    std::string description() const override {
        return "The  preview  server  is  a  stand-alone  server  which  can\ngenerate previews  of Plexo  Engine "
               "graphics. Giving  an empty\npayload (or any payload without a value for host) will reset\nthe "
               "configuration.";
    }
    std::string name() const override { return "preview-server"; }
    void write_links(kerrow::net::URI const& base, kerrow::xml::xml_ostream_base& out) override {
        std::string const href = uri(base);
        syn::scoped_link(out, href).rel("self").type(entry_type);
        syn::scoped_link(out, href).rel("edit").type(entry_type);
        syn::scoped_link(out, href).rel("edit-media").type(http::to_string(http::mime::payload));
    }

    void update(std::string const& payload) override {
        using namespace trevo::utils;
        auto const preview = configuration();
        trevo::scoped_document scratch;
        try {
            std::istringstream in(payload);
            trevo::load_document(scratch.document(), in);
        } catch (kerrow::xml::parse_error const&) {
            throw bad_morf("Invalid MORF, parse error.");
        } catch (trevo::trevo_error const&) {
            throw bad_morf("Invalid MORF, parse error.");
        }
        // The payload's root is the document's root element.
        trevo::node const root = scratch.document().as_node();
        std::vector<trevo::node> nodes;
        try {
            nodes = valid_subset(root)(rule<trevo::utils::uri, optional>("payload/preview-server/host/value"))(
                        rule<raw, optional>("payload/preview-server/name/value"))(
                        rule<trevo::utils::uri, optional>("payload/preview-server/uri-template-for-payload-url/value"))(
                        rule<trevo::utils::uri, optional>("payload/preview-server/uri-template-for-inline-payload/value"))(
                        rule<uinteger, optional>("payload/preview-server/thumbnail-width/value"))(
                        rule<uinteger, optional>("payload/preview-server/thumbnail-height/value"))
                        .get();
        } catch (type_mismatch const& e) {
            throw bad_morf(e.what());
        } catch (missing_required_field const& e) {
            throw bad_morf(e.what());
        }
        auto present = [&](std::size_t i) { return nodes[i] && !tu::simple_flatten(nodes[i]).empty(); };
        bool const host = present(0), url = present(2), inline_ = present(3);
        if (host && (url || inline_)) throw bad_morf("Either host or uri templates are required.");
        if (!host && url != inline_)
            throw bad_morf("URI template for both payload url and inline payload are required");
        if (!host && url && inline_) {
            if (!inline_payload_template_valid(tu::simple_flatten(nodes[3])))
                throw bad_morf("URI template for inline payload is not valid");
            if (!payload_url_template_valid(tu::simple_flatten(nodes[2])))
                throw bad_morf("URI template for URL payload is not valid");
        }
        char const* const entries[] = {"host",
                                       "name",
                                       "uri_template_for_payload_url",
                                       "uri_template_for_inline_payload",
                                       "settings/thumbnail_width",
                                       "settings/thumbnail_height"};
        trevo::node const target = entry();
        tu::remove_all_children(target);
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]) tu::set_text_content(tu::acquire_entry(target, entries[i]), tu::simple_flatten(nodes[i]));
        preview->reload(logger_, document_);
    }

private:
    // The configuration lives with the router's factory; once it is gone
    // the server is going down.
    preview_configuration_ptr configuration() const {
        auto preview = preview_.lock();
        if (!preview) throw http::client_error("503", "Service Unavailable", "The server is shutting down.");
        return preview;
    }

    kerrow::logger_ptr logger_;
    std::weak_ptr<preview_configuration> preview_;
};

void reply_entry(setting& s, http::request_ptr const& req, http::reply_ptr const& rep, trevo::document const& doc) {
    std::ostringstream text;
    {
        trevo::document_lock lock(doc);
        kerrow::xml::xml_ostream out(text);
        s.write_entry(out, req->base_uri());
    }
    http::reply_start(*rep, 200, http::mime::atom_entry) << text.str();
}

class settings_feed_resource : public http::terminal_resource {
public:
    settings_feed_resource(trevo::document doc, std::shared_ptr<settings_collection> settings)
        : terminal_resource(http::GET | http::OPTIONS), document_(std::move(doc)), settings_(std::move(settings)) {}
    void get(http::request_ptr const& req, http::reply_ptr const& rep) override {
        kerrow::net::URI const base = req->base_uri();
        std::ostringstream text;
        {
            trevo::document_lock lock(document_);
            kerrow::xml::xml_ostream out(text);
            syn::scoped_feed feed(out, base.string(), syn::scoped_feed::write_declaration);
            trevo::node const config = settings_->config();
            feed.author(get_or_set_author(config));
            feed.id(trevo::utils::acquire_atom_id(config));
            feed.updated(tu::acquire_updated(config));
            feed.title("Tollary Settings Feed");
            for (auto const& [name, s] : settings_->all())
                s->write_entry(out, base);
        }
        http::reply_start(*rep, 200, http::mime::atom_feed) << text.str();
    }

private:
    trevo::document document_;
    std::shared_ptr<settings_collection> settings_;
};

class settings_resource_readonly : public http::terminal_resource {
public:
    settings_resource_readonly(trevo::document doc, setting_ptr s)
        : terminal_resource(http::GET | http::OPTIONS), document_(std::move(doc)), setting_(std::move(s)) {}
    void get(http::request_ptr const& req, http::reply_ptr const& rep) override {
        reply_entry(*setting_, req, rep, document_);
    }

private:
    trevo::document document_;
    setting_ptr setting_;
};

class settings_resource : public http::buffered_resource {
public:
    settings_resource(trevo::document doc, setting_ptr s)
        : buffered_resource(http::GET | http::PUT | http::OPTIONS), document_(std::move(doc)),
          setting_(std::move(s)) {}
    void get(http::request_ptr const& req, http::reply_ptr const& rep) override {
        reply_entry(*setting_, req, rep, document_);
    }
    void put(http::request_ptr const& req, http::reply_ptr const& rep, std::string const& body) override {
        http::mime_type const type = req->content_type();
        std::string payload;
        if (http::match_optional(type, http::media_ranges::atom, "type", "entry")) {
            util::asset_entry::asset_entry_ptr entry;
            try {
                entry = util::asset_entry::parse_asset_entry(body, true);
            } catch (util::asset_entry::parse_asset_error const& e) {
                throw bad_request_error("Failed to parse XML: " + std::string(e.what()) + "\r\n");
            }
            http::mime_type content;
            if (!entry || !http::parse_mime_type(entry->content_type, content) ||
                !http::media_ranges::morf_payload.match(content))
                throw bad_request_error("Expected content with type morf");
            payload = entry->content_text;
        } else if (http::media_ranges::morf_payload.match(type)) {
            payload = body;
        } else {
            throw http::client_error("415", "Unsupported Media Type",
                                     "Expected content-type: " + http::to_string(http::mime::atom_entry) +
                                         " or content-type: " + http::to_string(http::mime::payload));
        }
        try {
            trevo::document_lock lock(document_);
            setting_->update(payload);
        } catch (setting::bad_morf const& e) {
            throw bad_request_error(e.what());
        } catch (http::http_error const&) {
            throw;
        } catch (std::runtime_error const&) {
            throw http::server_error("Unknown error");
        }
        reply_entry(*setting_, req, rep, document_);
    }

private:
    trevo::document document_;
    setting_ptr setting_;
};

} // namespace

setting_ptr settings_collection::find(std::string const& name) const {
    auto const it = settings_.find(name);
    return it == settings_.end() ? nullptr : it->second;
}

settings_lookup::settings_lookup(preview_configuration_ptr preview, kerrow::logger_ptr logger,
                                 schedule::weak_sequencer engine)
    : sequencer_lookup_base(logger, std::move(engine)) {
    trevo::document const doc = get_document();
    trevo::node config;
    {
        trevo::document_lock lock(doc);
        try {
            config = tu::acquire_entry(doc.as_node(), "/config");
        } catch (std::exception const&) {
        }
    }
    if (!config) throw std::runtime_error("Failed to acquire/create Tollary configuration.");
    settings_ = std::make_shared<settings_collection>(config);
    settings_->add(std::make_shared<preview_server_setting>(logger, preview, doc));
    settings_->add(std::make_shared<loglevel_setting>(doc));
}

kerrow::http::resource_ptr settings_lookup::lookup(std::string const& path, kerrow::http::request::query_map const& query) {
    if (logger_) logger_->log(40, "Fetching setting " + path + "\n");
    std::string name;
    if (path.empty() || path == "/") {
        auto const it = query.find("setting");
        if (it == query.end()) return std::make_shared<settings_feed_resource>(get_document(), settings_);
        name = it->second;
    } else {
        name = path.substr(1);
    }
    setting_ptr const found = settings_->find(name);
    if (!found) return nullptr;
    if (name == "log-level") return std::make_shared<settings_resource_readonly>(get_document(), found);
    return std::make_shared<settings_resource>(get_document(), found);
}

} // namespace tollary::plugin::webhall
