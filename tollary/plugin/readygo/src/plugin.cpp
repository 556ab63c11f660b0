// The readygo actor: in `pre` it prepares the element named by the item's
// "element" (its client-product command text, or its templates and layer
// data), sets the variables the command logic reads and schedules the
// logic node's children; in `post` it records the element as the renderer
// handler's last one.

#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "prepare/command_string.hpp"
#include "prepare/handler_name.hpp"
#include "prepare/layer_preparer.hpp"
#include "prepare/take_duration.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::readygo {

namespace tu = trevo::treeutil;

// An empty result means that no handler name could be resolved, and both callers test for it. With
// the name R the path is "/scheduler/R"; whether that entry exists is left for the caller to
// check.
std::string plexo_handler_path(schedule::item const& item) {
    auto name = prepare::resolve_handler_name(item, "plexo", std::string());
    return name.empty() ? std::string() : "/scheduler/" + name;
}

// An unresolved name and a missing handler entry both count as having no megalane.
bool plexo_handler_has_megalane(schedule::item const& item) {
    auto const path = plexo_handler_path(item);
    if (path.empty()) return false;
    auto handler = tu::get_entry(item.element(), path);
    return handler && tu::find_child_element(handler, "megalane");
}

// Keeps nothing about a single run in its members: they are set in the constructor and only read
// afterwards, while the results of a run travel as variables of the item.
class readygo : public schedule::actor_impl {
public:
    // The cast gives null when the engine's logger is not a line_logger, and the fallback then
    // makes sure that pre can dereference logger_. Only the exact text "yes" turns storing on; if
    // the setting is absent, the default "no" is also written into the settings.
    readygo(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), logger_(std::dynamic_pointer_cast<kerrow::line_logger>(engine.get_logger(settings))),
          store_in_trevo_(tu::acquire_child_element_text(settings, "store_in_trevo", "no") == "yes") {
        if (!logger_) logger_ = std::make_shared<kerrow::line_logger>("readygo");
    }

    // The inner block ends the item logger and the logger context before the outcome is acted on,
    // so they cover the preparation alone. On failure the method returns before it schedules the
    // children or moves the item to the post queue.
    void pre(schedule::item i) override {
        bool ok = false;
        {
            ::scoped_item_logger feedback(*logger_, i);
            kerrow::scoped_logger_context context(logger_);
            ok = prepare_element(i);
        }
        if (!ok) {
            ::declare_failure(i);
            return;
        }
        if (auto engine = i.get_sequencer()) engine.schedule_children(i, i.element(), i.when());
        i.move_to_post_queue();
    }

    void post(schedule::item i) override { record_last_element(i); }

private:
    void log(int level, std::string const& text) const {
        if (logger_->should_log(level)) logger_->log(level, text);
    }

    // A quenby_command_string decides the road: such an element never reaches the layer preparer,
    // even if it names templates as well. On either road the command variables are set last, and
    // their result becomes the verdict for pre.
    bool prepare_element(schedule::item const& i) {
        auto const path = i.variable("element");
        auto element = tu::get_entry(i.element(), path);
        if (!element) {
            log(95, "Element at path '" + path + "' doesn't exist and hence won't be prepared.\n");
            return false;
        }
        if (auto command = tu::find_child_element(element, "quenby_command_string")) {
            prepare::set_command_string_variables(command, i);
            return set_element_variables(i, element, "quenby");
        }
        prepare::layer_preparer preparer(i, element, store_in_trevo_);
        if (!preparer.run()) return false;
        return set_element_variables(i, element, "standard");
    }

    bool set_element_variables(schedule::item const& i, trevo::node const& element, std::string const& kind) {
        auto env = i.env_node_ref("plexo");
        // These defaults hold when there is no plexo node or it lacks the child, and they are
        // passed on as the fallback for a child's text.
        std::string load = "object";
        std::string background = "NO_SCENE";
        std::string layer = "MAIN";
        if (env) {
            if (auto c = tu::find_child_element(env, "load")) load = tu::acquire_text(c, load);
            if (auto c = tu::find_child_element(env, "background_scene")) background = tu::acquire_text(c, background);
            if (auto c = tu::find_child_element(env, "plexo_layer")) layer = tu::acquire_text(c, layer);
        }
        // Has to be set before set_command_logic runs, which reads it back to build the logic
        // path.
        i.set_variable("load", load);
        auto const folder = i.variable("plexofolder");
        if (!folder.empty()) {
            // Only the part after the last slash is kept, and no separator is added: folder "X/"
            // with "a/b" gives "X/b", and folder "X" with "NO_SCENE" gives "XNO_SCENE".
            auto const slash = background.rfind('/');
            background = folder + (slash == std::string::npos ? background : background.substr(slash + 1));
        }
        i.set_variable("background", background);
        // A layer or director duration already given by the caller is kept, whereas load and
        // background are overwritten above.
        if (i.variable("plexo_layer").empty()) i.set_variable("plexo_layer", layer);
        if (i.variable("director_duration").empty())
            i.set_variable("director_duration", element->get_attribute("director_duration"));

        auto const command = i.variable("command");
        // A read counts as a take only for a composite, and the comparison is exact: "Yes" does
        // not match.
        bool take = command.empty() || command == "take";
        if (command == "read") take = i.variable("is_composite") == "yes";
        if (take) {
            // The formatter is given a point in time, so the duration is added to time zero: two
            // seconds become "2.00". A zero duration becomes an empty text instead of "0.00".
            auto const d = prepare::get_take_duration(i, element).system();
            if (d != kerrow::timedelta::zero()) {
                i.set_variable("actual_take_duration", kerrow::as_seconds_with_centiseconds(kerrow::time::zero + d));
                i.set_variable("actual_take_out_command",
                               load == "object" ? std::string("out") : prepare::get_take_out_command(element));
            } else {
                i.set_variable("actual_take_duration", "");
            }
        } else {
            i.set_variable("actual_take_duration", "");
        }
        // Comes after the layer was chosen because a megalane overrides even a layer given by the
        // caller.
        if (plexo_handler_has_megalane(i)) i.set_variable("plexo_layer", "MAIN");
        return set_command_logic(i, kind);
    }

    // For the command take, a quenby element needs /logic/element/quenby/take, while a standard
    // one that loads as object needs /logic/element/take/object/fixed. command_path is set only if
    // that entry exists; otherwise the false returned here makes pre declare the failure.
    bool set_command_logic(schedule::item const& i, std::string const& kind) {
        auto const command = i.variable("command");
        if (command.empty()) {
            log(20, "Command not specified.\n");
            return false;
        }
        auto const logic = kind == "quenby" ? "/logic/element/quenby/" + command
                                            : "/logic/element/" + command + "/" + i.variable("load") + "/fixed";
        if (tu::get_entry(i.element(), logic)) {
            log(95, "Command logic set: '" + logic + "'.\n");
            i.set_variable("command_path", logic);
            return true;
        }
        log(20, "Command (" + command + ") logic at " + logic + " not found.\n");
        return false;
    }

    void record_last_element(schedule::item const& i) {
        auto const path = plexo_handler_path(i);
        // Existence is tested first because acquire_entry creates what is missing and would
        // otherwise make up a handler entry. Below an existing handler, state/last/element may be
        // created that way.
        if (!path.empty() && tu::get_entry(i.element(), path)) {
            tu::set_simple_text(tu::acquire_entry(i.element(), path + "/state/last/element"), i.variable("element"));
            return;
        }
        auto const text = "Could not update last element on plexo handler, handler not found: " + path;
        log(20, "<" + schedule::get_string(i, "__protocol_transport_label__") + "> " + text + "\n");
        // The error is also left on this actor's own settings, as the renderer handler that would
        // hold the state was not found. Either link to the settings may be null, and then the log
        // line is the only trace.
        if (auto handler = i.action_handler()) {
            if (auto settings = handler.impl().configuration()) settings->set_attribute("status", "Error: " + text);
        }
    }

    std::shared_ptr<kerrow::line_logger> logger_;
    bool store_in_trevo_;
};

} // namespace tollary::plugin::readygo

namespace {

using namespace tollary;

// Ties the class to the type name "readygo" and asks for a handler of the same name, so
// /scheduler/readygo exists even if the document does not list it.
plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("readygo", plugin::make_actor_handler<plugin::readygo::readygo>("readygo"))
        .handler("readygo", "readygo")
        .initialize_actor("readygo", "readygo");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
