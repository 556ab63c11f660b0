/*
 * Builds and schedules the gateway logic runs that report one playlist entry over MOS. A caller
 * collects the entry's ids with make_mos_item_ids and passes them to one of the two send
 * functions. Both use make_logic_item to find the logic node in the document and fill in the
 * common variables, then schedule_now to start it. Nothing is kept between calls; a run that can't
 * be built is logged and dropped.
 */
#include "mos_logic.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "kerrow/net/percent_encoding.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::healthboard {

namespace tu = trevo::treeutil;

namespace {

char const* const logic_base = "/logic/gateway/mos/";

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

// Whole seconds with no zone marker, so the text alone doesn't tell UTC from local time.
std::string now_text(bool utc) {
    auto const t = utc ? boost::posix_time::second_clock::universal_time()
                       : boost::posix_time::second_clock::local_time();
    return boost::posix_time::to_iso_extended_string(t);
}

// A child item of the configuration's item for the logic, with the ids
// set; null when the logic or the parent item is missing.
schedule::item make_logic_item(trevo::document const& doc, mos_monitoring_configuration const& config,
                               std::string const& logic, mos_item_ids const& ids) {
    trevo::node const n = tu::get_entry(doc.as_node(), logic_base + logic);
    // Both are needed: n is the logic to run, config.item the parent it runs under. The empty item
    // tells the senders to log and give up.
    if (!n || !config.item) return schedule::item();
    schedule::item i(config.item, n);
    i.set_variable("from_actor_type", config.actor_type);
    i.set_variable("ncs_id", config.ncs_id);
    i.set_variable("mos_id", config.mos_id);
    i.set_variable("ro_id", ids.ro_id);
    i.set_variable("story_id", ids.story_id);
    i.set_variable("item_id", ids.item_id);
    i.set_variable("obj_id", ids.obj_id);
    i.set_variable("item_channel", ids.item_channel);
    return i;
}

// The start time comes from the sequencer's own timer and is set before schedule(), so the run is
// due at once.
void schedule_now(schedule::item const& i) {
    i.when(i.get_sequencer().get_timer()->now());
    i.schedule();
}

} // namespace

mos_item_ids make_mos_item_ids(std::string const& ro_id, trevo::node const& entry) {
    mos_item_ids ids;
    ids.entry = entry;
    ids.ro_id = ro_id;
    // A null entry yields just ro_id; item_channel stays empty too, because the default below
    // isn't reached.
    if (!entry) return ids;
    trevo::node const parent(entry->parent());
    // An element "e" inside a group "s" gets story_id "s" and item_id "e".
    ids.story_id = parent ? parent->get_attribute("name") : std::string();
    ids.item_id = entry->get_attribute("name");
    ids.obj_id = entry->get_attribute("obj_id");
    ids.item_channel = entry->get_attribute("channel");
    if (ids.item_channel.empty()) ids.item_channel = "_PROGRAM_";
    return ids;
}

std::string running_order_id(trevo::node const& playlist) {
    // A name "a%20b" gives "a b"; a null playlist gives an empty id.
    return playlist ? kerrow::url_unescape(playlist->get_attribute("name")) : std::string();
}

std::string status_text(trevo::node const& status_code_map, std::string const& key, std::string const& default_text) {
    // With no map there is nowhere to write the default, so it is just returned.
    if (!status_code_map) return default_text;
    return tu::acquire_child_element_text(status_code_map, key, default_text);
}

void send_ro_item_stat(trevo::document const& doc, mos_monitoring_configuration const& config,
                       mos_item_ids const& ids, std::string const& status, kerrow::logger_ptr const& logger) {
    schedule::item i = make_logic_item(doc, config, "send_ro_item_stat", ids);
    if (!i) {
        log(logger, 20,
            "Failed to run mos logic to send message: 'roItemStat'\nCouldn't obtain logic to run at: "
            "'/logic/gateway/mos/send_ro_item_stat'.");
        return;
    }
    // These two join the eight variables set by make_logic_item, and have to be in place before
    // the run is scheduled.
    i.set_variable("status", status);
    i.set_variable("time", now_text(config.use_utc));
    schedule_now(i);
}

void send_mos_item_replace_item_channel(trevo::document const& doc, mos_monitoring_configuration const& config,
                                        mos_item_ids const& ids, kerrow::logger_ptr const& logger) {
    schedule::item i = make_logic_item(doc, config, "send_mos_item_replace_item_channel", ids);
    if (!i) {
        log(logger, 20,
            "Couldn't obtain logic to run at: '/logic/gateway/mos/send_mos_item_replace_item_channel'.");
        return;
    }
    schedule_now(i);
}

} // namespace tollary::plugin::healthboard
