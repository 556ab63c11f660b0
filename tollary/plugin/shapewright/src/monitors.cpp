// Status watch and pretime monitor: small fixed elements scheduled now as
// child items of the parser's context item. The `entry` has no
// `instance`, so its one child element is the sub-item that reaches the
// handler it names (healthboard, pretime) and reads the variables from
// its parent. Nothing is remembered of a started watch.

#include "sequencer/moment_timer.hpp"
#include "shapewright/shapewright_parser.hpp"
#include "stored_entry.hpp"

namespace tollary::plugin::shapewright {

namespace {

constexpr char const* status_watch_xml = "<entry>  <healthboard></healthboard></entry>";
constexpr char const* pretime_xml = "<entry>  <pretime></pretime></entry>";

} // namespace

void shapewright_parser::schedule_monitor(
    std::string const& xml, std::initializer_list<std::pair<char const*, std::string const*>> variables) {
    trevo::node const element = parse_element(document_, xml);
    schedule::item const monitor(context_, element);
    for (auto const& [name, value] : variables) monitor.set_variable(name, *value);
    monitor.when(monitor.get_sequencer().get_timer()->now());
    monitor.schedule();
}

void shapewright_parser::start_status_watch(std::string const& playlist_path, std::string const& device_name) {
    std::string const type = "dm";
    schedule_monitor(status_watch_xml,
                     {{"type", &type}, {"playlist_path", &playlist_path}, {"device_name", &device_name}});
    log(95, "Started healthboard on playlist: " + playlist_path + ".\n");
}

void shapewright_parser::start_pretime_monitor(std::string const& playlist_path) {
    std::string const action = "start";
    schedule_monitor(pretime_xml, {{"action", &action}, {"playlist_path", &playlist_path}});
    log(95, "Started pretime monitor on playlist: " + playlist_path + ".\n");
}

void shapewright_parser::stop_pretime_monitor(std::string const& playlist_path) {
    std::string const action = "stop";
    schedule_monitor(pretime_xml, {{"action", &action}, {"playlist_path", &playlist_path}});
    log(95, "Stopped pretime monitor on playlist: " + playlist_path + ".\n");
}

void shapewright_parser::refresh_pretime_story(std::string const& playlist_path, std::string const& story_path) {
    std::string const action = "refresh_story";
    schedule_monitor(pretime_xml,
                     {{"action", &action}, {"playlist_path", &playlist_path}, {"story_path", &story_path}});
    log(95, "Refreshing pretime info on story: " + story_path + ".\n");
}

} // namespace tollary::plugin::shapewright
