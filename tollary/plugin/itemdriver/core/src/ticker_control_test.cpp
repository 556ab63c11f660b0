#include "itemdriver/ticker_control_test.hpp"

#include <algorithm>
#include <iostream>
#include <string_view>

#include "kerrow/xml/escape.hpp"
#include "sequencer/item.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin {

std::string ticker_group_name_of(std::string const& group_text) {
    static constexpr std::string_view marker = "<group name=\"";
    std::size_t const at = group_text.find(marker);
    if (at == std::string::npos) return {};
    std::size_t const begin = at + marker.size();
    std::size_t const end = group_text.find('"', begin);
    return group_text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string ticker_jump_element_xml(std::string const& group_text) {
    return "<env><verbose>" + kerrow::xml_escape_text(group_text) + "</verbose></env>";
}

ticker_control_test::ticker_control_test(schedule::sequencer const& engine, trevo::node settings,
                                         std::weak_ptr<ticker_event_interface> receiver, kerrow::logger_ptr logger)
    : ticker_control(engine, std::move(settings), std::move(receiver), std::move(logger)) {}

ticker_control_test::~ticker_control_test() = default;

void ticker_control_test::AddGroupAfterGroup(std::string const& after, std::string const& group) {
    std::string const name = ticker_group_name_of(group);
    std::list<std::string>& list = groups();
    if (after.empty()) {
        list.push_front(name);
        return;
    }
    auto const found = std::find(list.begin(), list.end(), after);
    if (found == list.end()) {
        std::cerr << "Group to follow not found:" << after << std::endl;
        return;
    }
    list.insert(std::next(found), name);
}

void ticker_control_test::AddGroupAfterCurrent(std::string const& group) { AddGroupAfterGroup("", group); }

void ticker_control_test::DeleteGroupWhenInactive(std::string const& name) {
    std::list<std::string>& list = groups();
    auto const found = std::find(list.begin(), list.end(), name);
    if (found == list.end()) {
        std::cerr << "Group to delete not found:" << name << std::endl;
        return;
    }
    list.erase(found);
}

bool ticker_control_test::Jump(std::string const& group) {
    std::string const xml = ticker_jump_element_xml(group);
    schedule::sequencer const engine(this->engine());
    if (engine) {
        trevo::node const element = trevo::treeutil::xml_to_element(engine.element()->get_document(), xml);
        if (element) engine.create_context(element).schedule();
    }
    SetNextGroup(group);
    return true;
}

} // namespace tollary::plugin
