#pragma once

// What the MOS monitors send: the roItemStat and item-channel logic runs
// with an entry's MOS ids, and the status texts of the status code map.

#include <string>

#include "healthboard/configuration.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::healthboard {

struct mos_item_ids {
    trevo::node entry;
    std::string ro_id, story_id, item_id, obj_id, item_channel;
};

// The entry's ids; an empty `channel` is "_PROGRAM_".
mos_item_ids make_mos_item_ids(std::string const& ro_id, trevo::node const& entry);
inline mos_item_ids make_mos_item_identity(std::string const& ro_id, trevo::node const& entry) {
    return make_mos_item_ids(ro_id, entry);
}

// The playlist's entry name, URL-unescaped.
std::string running_order_id(trevo::node const& playlist);

// The text of the status code map's child `key`, the default written in
// when the child is missing or empty.
std::string status_text(trevo::node const& status_code_map, std::string const& key, std::string const& default_text);

// Schedules /logic/gateway/mos/send_ro_item_stat as a child of the
// configuration's item with the ten variables; a level-20 line when the
// logic is missing.
void send_ro_item_stat(trevo::document const& doc, mos_monitoring_configuration const& config,
                       mos_item_ids const& ids, std::string const& status, kerrow::logger_ptr const& logger);

// The same for .../send_mos_item_replace_item_channel with the ids only.
void send_mos_item_replace_item_channel(trevo::document const& doc, mos_monitoring_configuration const& config,
                                        mos_item_ids const& ids, kerrow::logger_ptr const& logger);

} // namespace tollary::plugin::healthboard
