#include "plexogateway/configurationmgr.hpp"

#include <algorithm>
#include <cctype>

#include "kerrow/xml/escape.hpp"
#include "plexogateway/trace_error.hpp"
#include "trevo/freed_under_lock.hpp"

namespace plexogateway {

namespace {

bool is_custom(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name == "custom";
}

} // namespace

configurationmgr::configurationmgr(tollary::schedule::item const& item, tollary::trevo::node config,
                                   tollary::trevo::node handler)
    : config_(std::move(config)), doc_(config_ ? config_->get_document() : tollary::trevo::document()),
      item_(item), handler_(std::move(handler)) {
    if (auto engine = item_.get_sequencer()) engine_ = engine.get_weak_reference();
    if (!config_) return;
    for (tollary::trevo::node_impl* child : config_->children()) {
        if (child->type() != tollary::trevo::node_types::element_node) continue;
        std::string const name = child->get_attribute("name");
        if (is_custom(name)) continue;
        // The child itself: a path lookup of its name would read "." or
        // ".." as steps.
        tollary::trevo::node entry(child);
        if (maps_.contains(name)) {
            trace_error("Detected duplicate config maps named " + name);
            continue;
        }
        maps_.emplace(name, tollary::plugin::gateway::trevo_synced_map(entry));
    }
}

configurationmgr::~configurationmgr() { tollary::trevo::free_under_lock(doc_, maps_); }

std::shared_ptr<configurationmgr> configurationmgr::get() {
    return services::get_as<configurationmgr>(service_name);
}

std::string configurationmgr::get(std::string const& map, std::string const& key, bool quiet) const {
    auto it = maps_.find(map);
    if (it != maps_.end())
        if (auto value = it->second.find(key)) return *value;
    if (!quiet)
        trace_error("Configuration Manager failed to find value "
                    "for key: " +
                    key + " in map: " + map + ".\n");
    return {};
}

std::vector<configinfo> configurationmgr::get_configinfo_list(std::string const& map) const {
    std::vector<configinfo> out;
    auto it = maps_.find(map);
    if (it == maps_.end()) return out;
    auto pairs = it->second.entries();
    out.reserve(pairs.size());
    for (auto& pair : pairs) out.emplace_back(std::move(pair.first), std::move(pair.second));
    return out;
}

std::shared_ptr<kerrow::task_serializer> configurationmgr::serializer() const {
    tollary::schedule::sequencer engine = engine_.lock();
    if (!engine) return nullptr;
    return engine.get_low_pri_task_serializer();
}

void configurationmgr::add_task(std::function<void()> task, std::string const& name) const {
    if (auto s = serializer()) s->add_task(std::move(task), name);
}

void configurationmgr::report_event_to_trevo(gw_trevo_log_level level, std::string const& description,
                                             std::string const& owner, std::string const& message) const {
    event_entry entry;
    entry.time = local_time_text();
    entry.description = kerrow::xml_escape_text(description);
    entry.message = kerrow::xml_escape_text(message);
    entry.owner = kerrow::xml_escape_text(owner);
    entry.level = level;

    auto s = serializer();
    if (!s) return;
    auto post = [&](char const* list) {
        s->add_task([doc = doc_, config = config_, list = std::string(list),
                     entry] { append_log_entry(doc, config, list, entry); },
                    "gateway: set errmsg.");
    };
    int const n = static_cast<int>(level);
    post("actionlog");
    if (n == 0) post("errorlog");
    if (n == 0 || n == 1) post("warninglog");
    if (n >= 0 && n <= 2) post("infolog");
}

void configurationmgr::set_attr_from_main_thread(std::string const& connection, std::string const& attribute,
                                                 std::string const& value) const {
    std::string time = local_time_text();
    auto s = serializer();
    if (!s) return;
    s->add_task([handler = handler_, connection, attribute, value,
                 time] { set_connection_attribute(handler, connection, attribute, value, time); },
                "gateway: set attr.");
}

void configurationmgr::set_messagequeue_connected(bool on) {
    messagequeue_connected_.store(on);
    set_db_status();
}

void configurationmgr::set_dbfecther_connected(bool on) {
    dbfetcher_connected_.store(on);
    set_db_status();
}

void configurationmgr::set_db_status() const {
    std::string value = messagequeue_connected_.load() && dbfetcher_connected_.load() ? "yes" : "no";
    auto s = serializer();
    if (!s) return;
    s->add_task([handler = handler_, value] { set_db_connected_attribute(handler, value); }, "gateway: set db status");
}

} // namespace plexogateway
