#include "itemdriver/elements_player_factory.hpp"

#include <map>

#include "itemdriver/elements_player_schedule.hpp"
#include "itemdriver/elements_player_scrolling_ticker.hpp"

namespace tollary::plugin {

namespace {

using player_maker = std::shared_ptr<elements_player> (*)(player_arguments const&);

std::shared_ptr<elements_player> make_schedule_player(player_arguments const& a) {
    return std::make_shared<elements_player_schedule>(a.engine, a.request_more, a.on_enter, a.on_done, a.on_dropped,
                                                      a.settings, a.item, a.logger);
}

std::shared_ptr<elements_player> make_scrolling_ticker_player(player_arguments const& a) {
    return std::make_shared<elements_player_scrolling_ticker>(a.engine, a.request_more, a.on_enter, a.on_done,
                                                              a.on_dropped, a.settings, a.item, a.handler_tag,
                                                              a.logger);
}

std::map<std::string, player_maker> const& players() {
    static std::map<std::string, player_maker> const table = {
        {"schedule", &make_schedule_player},
        {"scrolling_ticker", &make_scrolling_ticker_player},
    };
    return table;
}

} // namespace

std::shared_ptr<elements_player> make_elements_player(std::string const& name, player_arguments const& arguments) {
    auto const found = players().find(name);
    if (found == players().end()) return nullptr;
    return found->second(arguments);
}

} // namespace tollary::plugin
