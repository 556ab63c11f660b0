/*
 * Declares the fields of one message and a monitor that plugs into the event hooks of
 * healthboard_base. Additions, attribute changes and cursor texts arrive through the overridden
 * hooks, while compose and st return a status_message by value and dispatch takes one. Removals
 * have empty hooks, so an entry that leaves the playlist causes no message here.
 */
#pragma once

// The status-bus monitor: short entry messages ("ST", "CC", "HM") handed
// to /logic/gateway/statusbus/send, each as an item of its own. Keeps no
// state between events.

#include <string>

#include "healthboard/configuration.hpp"
#include "healthboard/healthboard_base.hpp"

namespace tollary::plugin::healthboard {

struct status_message {
    std::string kind, playlist_name, story_id, event_id, value;
    // Tests four of the five fields; kind is not looked at. With news1, s17, an empty event_id and
    // available the result is false.
    bool complete() const {
        return !playlist_name.empty() && !story_id.empty() && !event_id.empty() && !value.empty();
    }
    // "ST news1|s17|e42|available"
    std::string text() const;
};

class tov_healthboard : public healthboard_base {
public:
    tov_healthboard(tov_monitoring_configuration const& config, kerrow::weak_task_serializer serializer,
                    kerrow::logger_ptr logger);
    ~tov_healthboard() override;

    void on_cursor_changed(std::string const& cursor, std::string const& text) override;

protected:
    void on_ref_added(trevo::node n) override;
    // A removed reference is passed over; with no state kept between events there is nothing to
    // take back.
    void on_ref_removed(trevo::node) override {}
    void on_ref_attr_changed(trevo::node n, std::string const& name, std::string const& old_value,
                             std::string const& new_value) override;
    void on_element_added(trevo::node n) override;
    void on_element_removed(trevo::node) override {}
    void on_element_attr_changed(trevo::node n, std::string const& name, std::string const& old_value,
                                 std::string const& new_value) override;
    bool is_ref(trevo::node const& n) const override;
    bool is_element(trevo::node const& n) const override;
    bool is_group(trevo::node const& n) const override;

private:
    status_message compose(std::string const& kind, trevo::node const& entry, std::string const& value) const;
    status_message st(trevo::node const& entry) const;
    void send_cc(trevo::node const& entry);
    void send_hm(trevo::node const& entry);
    void send_details(trevo::node const& entry);
    void dispatch(status_message const& m);

    schedule::item item_;
    std::string playlist_path_;
    std::string device_name_;
};

using dm_healthboard = tov_healthboard;

} // namespace tollary::plugin::healthboard
