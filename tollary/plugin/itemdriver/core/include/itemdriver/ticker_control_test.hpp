#pragma once

// The ticker client for running the scrolling-ticker player without a
// ticker service (`protocol` "test"): it connects to nothing and sends
// nothing. It follows the group order the group-placing commands give in
// groups(), and makes Jump visible by scheduling an element
// <env><verbose>group text</verbose></env>. Engine thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "itemdriver/ticker_control.hpp"

namespace tollary::plugin {

class ticker_control_test : public ticker_control {
public:
    ticker_control_test(schedule::sequencer const& engine, trevo::node settings,
                        std::weak_ptr<ticker_event_interface> receiver, kerrow::logger_ptr logger);
    ~ticker_control_test() override;

    void AddTicker(std::string const&) override {}
    void SetNextGroup(std::string const&) override {}
    // The group's name after the group named `after` (at the front when
    // `after` is empty); an unknown `after` is reported on standard error.
    void AddGroupAfterGroup(std::string const& after, std::string const& group) override;
    void AddGroupFromText(std::string const&, std::string const&, std::string const&, std::string const&,
                          std::string const&, std::string const&, std::string const&, std::int32_t,
                          std::string const&, std::string const&) override {}
    void Flush() override {}
    void AddGroupAfterCurrent(std::string const& group) override;
    // Leaves groups() as it is.
    void ClearAll() override {}
    // The first entry of that name goes; an unknown one is reported on
    // standard error.
    void DeleteGroupWhenInactive(std::string const& name) override;
    void AddTTLGroupFromText(std::string const&, std::string const&, std::string const&, std::string const&,
                             std::string const&, std::string const&, std::string const&, std::int32_t,
                             std::string const&, std::string const&, std::int32_t) override {}
    void AddPriorityGroup(std::string const&) override {}
    void SetIcons(std::map<std::string, std::pair<std::string, std::string>> const&) override {}
    void SetDesigns(std::map<std::string, std::string> const&) override {}
    bool connect(std::string const&, bool) override { return true; }
    void close() override {}
    bool is_connected() override { return true; }
    bool Jump(std::string const& group) override;
};

// The name of a group text: what follows the first `<group name="` up to
// the next double quote (or the end); empty without the marker.
std::string ticker_group_name_of(std::string const& group_text);

// <env><verbose>the text, escaped</verbose></env>: whatever the text, an env
// element whose one child holds exactly that text.
std::string ticker_jump_element_xml(std::string const& group_text);

} // namespace tollary::plugin
