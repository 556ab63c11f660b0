#include "plexogateway/event_log.hpp"

#include <cstdio>
#include <ctime>

#include "kerrow/time/time.hpp"
#include "plexogateway/trace_error.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace plexogateway {

namespace {

constexpr std::uint64_t list_limit = 150;

} // namespace

std::string event_entry::level_text(gw_trevo_log_level level) {
    switch (level) {
    case gw_trevo_log_level::error:
        return "error";
    case gw_trevo_log_level::warning:
        return "warning";
    case gw_trevo_log_level::info:
        return "info";
    case gw_trevo_log_level::verbose:
        return "verbose";
    }
    return "";
}

std::string event_entry::to_xml() const {
    return "<entry><desc>" + description + "</desc><msg>" + message + "</msg><owner>" + owner + "</owner><time>" +
           time + "</time><loglevel>" + level_text(level) + "</loglevel></entry>";
}

std::string local_time_text(long long seconds_since_epoch) {
    std::tm const tm = kerrow::localtime(kerrow::time::from_seconds(seconds_since_epoch));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string local_time_text() { return local_time_text(static_cast<long long>(std::time(nullptr))); }

void append_log_entry(tollary::trevo::document doc, tollary::trevo::node config, std::string const& list,
                      event_entry const& entry) {
    using tollary::trevo::node;
    namespace treeutil = tollary::trevo::treeutil;
    if (!config) return;
    node mosconfig = treeutil::find_child_element(config, "mosconfig");
    if (!mosconfig) return;
    node client_log_level = treeutil::acquire_entry(mosconfig, "client_log_level");
    std::string const wanted = client_log_level ? client_log_level->get_attribute("value") : std::string();
    if (entry.level == gw_trevo_log_level::verbose && wanted != "verbose") return;

    node custom = treeutil::find_child_element(config, "custom");
    node mosbureau = custom ? treeutil::find_child_element(custom, "mosbureau") : node();
    if (!mosbureau) return;
    node entries = treeutil::acquire_entry(mosbureau, list);
    if (!entries) return;

    while (entries->number_of_children() > list_limit - 1) entries->remove_child(entries->last_child());

    std::string const xml = entry.to_xml();
    node element = treeutil::xml_to_element(doc, xml);
    if (!element) {
        trace_error("Failed to create error node based on xml: '" + xml + "'.");
        return;
    }
    entries->insert_before(element, node(entries->first_child()));
}

void set_connection_attribute(tollary::trevo::node handler, std::string const& connection,
                              std::string const& attribute, std::string const& value, std::string const& time) {
    namespace treeutil = tollary::trevo::treeutil;
    if (!handler) return;
    tollary::trevo::node connections = treeutil::find_child_element(handler, "active_connections");
    tollary::trevo::node entry = connections ? treeutil::find_child_element(connections, connection)
                                             : tollary::trevo::node();
    if (!entry) return;
    entry->set_attribute(attribute, value);
    entry->set_attribute(attribute + "_time", time);
}

void set_db_connected_attribute(tollary::trevo::node handler, std::string const& value) {
    if (handler) handler->set_attribute("db_connected", value);
}

} // namespace plexogateway
