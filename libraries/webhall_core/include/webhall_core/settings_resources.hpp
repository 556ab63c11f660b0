#pragma once

// The server's own settings over HTTP (resource type "settings"): the
// engine's log level (read only) and the preview server configuration
// (read and write), each an Atom entry whose content is a payload document.

#include "kerrow/http/lookup.hpp"
#include "kerrow/http/resource.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/document.hpp"
#include "webhall_core/preview_configuration.hpp"
#include "webhall_core/router.hpp"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "webhall_core/output_resource.hpp" // write_payload_field

namespace tollary::plugin::webhall {

class setting {
public:
    // What update throws for a payload it refuses.
    class bad_morf : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    setting(trevo::document doc, std::string path, bool preview_category)
        : document_(std::move(doc)), path_(std::move(path)), preview_category_(preview_category) {}
    virtual ~setting();
    virtual void write_payload(kerrow::net::URI const& base, kerrow::xml::xml_ostream_base& out) = 0;
    std::string atom_id();
    std::string author();
    std::string updated();
    std::string uri(kerrow::net::URI const& base) const;
    virtual std::string description() const = 0;
    virtual std::string name() const = 0;
    virtual void update(std::string const& payload) = 0;
    virtual void write_links(kerrow::net::URI const& base, kerrow::xml::xml_ostream_base& out) = 0;
    // One Atom entry; the caller holds the document lock.
    void write_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base);

protected:
    trevo::node entry();
    trevo::document document_;
    std::string path_;
    bool preview_category_;
};

using setting_ptr = std::shared_ptr<setting>;

class settings_collection {
public:
    explicit settings_collection(trevo::node config) : config_(std::move(config)) {}
    setting_ptr find(std::string const& name) const;
    void add(setting_ptr s) { settings_[s->name()] = std::move(s); }
    std::map<std::string, setting_ptr> const& all() const { return settings_; }
    trevo::node const& config() const { return config_; }

private:
    trevo::node config_;
    std::map<std::string, setting_ptr> settings_;
};

class settings_lookup : public sequencer_lookup_base {
public:
    // std::runtime_error "Failed to acquire/create Tollary configuration."
    // when /config cannot be had.
    settings_lookup(preview_configuration_ptr preview, kerrow::logger_ptr logger, schedule::weak_sequencer engine);
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;

private:
    std::shared_ptr<settings_collection> settings_;
};

} // namespace tollary::plugin::webhall
