#pragma once

// "actions": the child elements of an actions element (default
// "/config/actions/common") as an Atom feed, one entry, a one-button XHTML
// form; POST of a name schedules that action on the engine at once.
// "app": the hosted web apps (folders under "www/app" with a
// "*-webapp.info" file) as an Atom feed.

#include "kerrow/http/resource.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow_atom/syndication.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/router.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tollary::plugin::webhall {

class actions_lookup : public sequencer_lookup_base {
public:
    actions_lookup(kerrow::logger_ptr logger, schedule::weak_sequencer engine, std::string path, std::string title);
    ~actions_lookup() override;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;

private:
    std::string path_;
    std::string title_;
};

class actions_resource : public kerrow::http::buffered_resource {
public:
    actions_resource(schedule::sequencer engine, trevo::node actions, std::string title, std::string name);
    ~actions_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    void post(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep, std::string const& body) override;

private:
    schedule::sequencer engine_;
    trevo::node actions_;
    std::string title_;
    std::string name_;
};

// "description", else "actionid", else "caption", else the entry name.
std::string action_label(trevo::node const& action);
void write_action_form(kerrow::xml::xml_ostream_base& out, trevo::node const& action, std::string const& target);
void write_action_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base, trevo::node const& action,
                        kerrow::atom::syndication::scoped_entry& entry);
// The feed of the actions element's element children, to be written in
// pieces (answer_feed_in_pieces); it takes the document lock itself.
std::shared_ptr<feed_in_pieces> start_action_feed(kerrow::net::URI const& request_uri, trevo::node const& actions,
                                                  std::string const& title);

struct webapp_info {
    std::string appid;
    std::string title;
    std::string entrypoint;
    std::string folder;
    std::string summary;
    std::map<std::string, std::string> uiapis;
};

class app_resource;

class app_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    ~app_lookup() override;
    // The one app resource, whatever the path.
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;

private:
    std::mutex mutex_;
    std::shared_ptr<app_resource> resource_;
};

class app_resource : public kerrow::http::terminal_resource {
public:
    app_resource(kerrow::logger_ptr logger, trevo::node app);
    ~app_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    kerrow::logger_ptr logger_;
    trevo::node app_;
};

// Empty (logged at 20) when the file cannot be opened.
webapp_info read_webapp_info(kerrow::logger_ptr const& logger, std::filesystem::path const& file);
// The feed over the apps folder (resolve_program_path("www/app") when none
// is given); a missing folder gives no entries (logged at 50).
void write_webapp_feed(kerrow::logger_ptr const& logger, kerrow::xml::xml_ostream_base& out,
                       kerrow::net::URI const& request_uri, kerrow::net::URI const& base_uri, trevo::node const& app,
                       std::filesystem::path const& apps_folder);
void write_webapp_feed(kerrow::logger_ptr const& logger, kerrow::xml::xml_ostream_base& out,
                       kerrow::net::URI const& request_uri, kerrow::net::URI const& base_uri, trevo::node const& app);
void write_webapp_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base_uri, trevo::node const& app,
                        webapp_info const& info);

// (before the first separator, after it); (text, "") without one.
std::pair<std::string, std::string> split_first(std::string const& text, std::string const& separator);
std::string last_path_component(std::filesystem::path const& path);

} // namespace tollary::plugin::webhall
