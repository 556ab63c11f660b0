#include "sendoff/sendoff.hpp"

#include "cuecard/command_receiver.hpp"
#include "element_library/environment_group.hpp"
#include "kerrow/time/time.hpp"
#include "prepare/four_layers_scene_resolver.hpp"
#include "sendoff/live_update_config.hpp"
#include "sendoff/live_update_dispatch.hpp"
#include "sendoff/live_update_observer.hpp"
#include "sequencer/feedback.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

namespace tu = trevo::treeutil;
using live_update::item_log_prefix;

bool runs_custom_logic(schedule::item const& i) { return i.variable("running_custom_logic") == "yes"; }

std::string profile_name(std::string const& profile) {
    auto const slash = profile.rfind('/');
    return slash == std::string::npos ? std::string() : profile.substr(slash + 1);
}

bool is_weather_element(trevo::node const& element) {
    return tu::find_child_element(element, "weather") || element->get_attribute("type") == "weather_playlist";
}

// Copies an old handler setting into /config/take_duration, where the
// prepare library reads the take duration settings.
void migrate_setting(trevo::node const& settings, char const* old_name, trevo::node const& target,
                     char const* new_name) {
    std::string const text = tu::simple_flatten(tu::find_child_element(settings, old_name));
    if (!text.empty()) tu::acquire_child_element_text(target, new_name, text);
}

} // namespace

void upgrade_profile_format(trevo::node const& profile, kerrow::logger_ptr const& logger) {
    if (tu::find_child_element(profile, "handlers")) return;
    if (logger && logger->should_log(50))
        logger->write(50, "Upgrading profile format of " + tu::path(profile) + "\n");
    trevo::node const handlers = tu::acquire_entry(profile, "handlers");
    trevo::document const doc = profile->get_document();
    for (char const* name : {"plexo_program", "plexo_preview"})
        if (trevo::node const c = tu::find_child_element(profile, name))
            handlers->insert_before(doc->import_node(c), trevo::node::null);
}

void store_last_taken_element(schedule::item const& i, trevo::node const& element) {
    std::string const profile_text = i.variable("profile");
    if (profile_text.empty()) return;
    trevo::node const root = tu::get_entry(element, "/");
    trevo::node const profile = tu::get_entry(root, profile_text);
    if (!profile) return;
    std::string const taken = i.variable("element");
    tu::set_simple_text(tu::acquire_entry(profile, "cursors/element/last_taken_in_profile"), taken);
    tu::set_simple_text(tu::acquire_entry(root, "/state/last_taken_element/path"), taken);
    tu::set_simple_text(tu::acquire_entry(root, "/state/last_taken_element/profile"), profile_text);
}

sendoff::sendoff(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(trevo::node()), logger_(engine.get_logger(settings)), engine_(engine) {
    trevo::node const config = tu::get_entry(settings, "/config/take_duration");
    if (config) return;
    trevo::node const target = tu::acquire_entry(settings, "/config/take_duration");
    if (!target) return;
    migrate_setting(settings, "ignore_take_duration_on_direct_take", target, "ignore_on_direct_take");
    migrate_setting(settings, "take_duration_command", target, "scene_based_out_command");
}

sendoff::~sendoff() = default;

void sendoff::pre(schedule::item i) {
    if (trevo::node const settings = configuration()) settings->set_attribute("status", "");
    // The engine sends the lines of every phase to the item's feedback as
    // well, so only the logger context is set here.
    kerrow::scoped_logger_context const context(logger_);
    if (i.variable("command") == "clear_read") {
        i.set_variable("command", "read");
        i.set_variable("sync_code", "clear");
    } else {
        i.set_variable("sync_code", "");
    }
    try {
        dispatch(i);
    } catch (dispatch_error const& e) {
        report_failure(i, e.what());
    } catch (kerrow::bad_time_value const& e) {
        report_failure(i, e.what());
    } catch (live_update::live_update_error const& e) {
        report_failure(i, e.what());
    }
}

void sendoff::dispatch(schedule::item const& i) {
    check_profile(i);
    trevo::node const element = prepare_element(i);
    resolve_execution_environment(engine_.get_deprecation_manager(), i);
    std::string const command = i.variable("command");
    if (command == "read") set_preview_handler_for_read(i);
    if (command == "reload-scene") set_preview_channel_for_reload(i);
    if (i.variable("plexo") == "plexo_background_none")
        throw dispatch_error("Command '" + command + "' skipped because no plexo or channel was configured.\n");
    if (i.variable("plexo_layer").empty()) i.set_variable("plexo_layer", element->get_attribute("plexo_layer"));
    schedule_as_run_log(i, element);
    if (i.variable("record_last_taken_element") != "no") store_last_taken_element(i, element);
    if (run_custom_logic(i, element)) return;
    if (is_weather_element(element)) {
        run_weather_logic(i);
        i.move_to_run_queue();
        return;
    }
    if (trevo::node const settings = live_update::get_live_update_node(i, element)) {
        i.set_actor_data(std::make_shared<live_update::live_update_config>(settings, logger_));
        // The item waits here; the update's observer moves it on.
        live_update::start_live_update(engine_, i, element, logger_);
        return;
    }
    engine_.schedule_children(i, i.element(), i.when());
    i.move_to_run_queue();
}

void sendoff::check_profile(schedule::item const& i) const {
    std::string const profile = i.variable("profile");
    if (profile.empty()) return;
    trevo::node const found = tu::get_entry(i.element(), profile);
    if (!found) {
        engine_.report_error("invalid profile", "profile not found: " + profile);
        throw dispatch_error("invalid profile - profile not found: " + profile + "\n");
    }
    upgrade_profile_format(found, logger_);
}

trevo::node sendoff::prepare_element(schedule::item const& i) const {
    std::string path = i.variable("element");
    if (path.empty()) {
        path = i.variable("element_path");
        i.set_variable("element", path);
    }
    if (path.empty())
        throw dispatch_error("Can't prepare element because no element was specified.\n"
                             "  The handler requires the context variable \"element\".\n");
    trevo::node const element = tu::get_entry(i.element(), path);
    if (!element)
        throw dispatch_error("Tried to prepare non-existing element.\n  Element context variable: " + path + "\n");
    return element;
}

void sendoff::schedule_as_run_log(schedule::item const& i, trevo::node const& element) const {
    trevo::node const logic = tu::get_entry(element, "/logic/element/as_run_log");
    std::string const command = i.variable("command");
    if (!logic || command.empty()) return;
    schedule::item const log_item(i, logic);
    log_item.set_variable("message", "Running: " + command + " on " + tu::path(element));
    log_item.set_variable("as_run_log_type", "element");
    log_item.schedule();
}

bool sendoff::run_custom_logic(schedule::item const& i, trevo::node const& element) const {
    trevo::node const master = prepare::master_template_node(element);
    trevo::node const commands = tu::find_child_element(master, "commands");
    if (!commands || runs_custom_logic(i)) return false;
    trevo::node logic = tu::find_child_element(commands, i.variable("command"));
    if (!logic) logic = tu::find_child_element(commands, "default");
    if (!logic) return false;
    schedule::item const custom(i, logic);
    custom.set_variable("running_custom_logic", "yes");
    custom.schedule();
    if (logger_->should_log(50))
        logger_->write(50, item_log_prefix(i) + "Running custom logic: '" + tu::path(logic) + "'.\n");
    i.move_to_run_queue();
    return true;
}

void sendoff::run_weather_logic(schedule::item const& i) const {
    std::string const command = i.variable("command");
    std::string const path = "/logic/weather/run/" + command;
    trevo::node const logic = tu::get_entry(i.element(), path);
    if (!logic) throw dispatch_error("Command (" + command + ") logic at " + path + " not found\n");
    schedule::item(i, logic).schedule();
}

void sendoff::report_failure(schedule::item const& i, std::string const& message) const {
    if (logger_->should_log(20)) logger_->write(20, item_log_prefix(i) + message + "\n");
    if (trevo::node const settings = configuration()) settings->set_attribute("status", "Error: " + message);
    ::declare_failure(i);
}

void sendoff::run(schedule::item i) {
    bool const custom = runs_custom_logic(i);
    if (logger_->should_log(50))
        logger_->write(50, item_log_prefix(i) + "[" + profile_name(i.variable("profile")) + "(" +
                               i.variable("plexo") + ")" + "] " + "Run (" + i.variable("command") + ") " +
                               i.variable("load") + " " + i.variable("element") +
                               (custom ? " from custom logic" : "") + ".\n");
    if (!custom) cuecard::notify_command_receiver(i);
    live_update::start_continuous_updates(engine_, i, logger_);
}

void sendoff::post(schedule::item i) {
    kerrow::scoped_logger_context const context(logger_);
    i.set_variable("command", "update");
    try {
        trevo::node const element = prepare_element(i);
        live_update::continue_live_update(engine_, i, element, logger_);
    } catch (live_update::live_update_error const& e) {
        report_failure(i, e.what());
    } catch (dispatch_error const& e) {
        if (logger_->should_log(50))
            logger_->write(50, "Stop continuous live update operation for element: " + i.variable("element") +
                                   ".Reason: " + e.what() + "\n");
    }
}

} // namespace tollary::plugin
