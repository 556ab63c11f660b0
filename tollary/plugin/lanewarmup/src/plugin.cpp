// The plug-in "lanewarmup": an element handled by it is a container. In
// its pre phase it replays the channel resolution of the element library
// for every element of a playlist (or of one part of it, `path`) on
// scratch items that are never queued, gathers the channels and renderer
// handlers found, binds them to its item as the environment node
// "channels" (one entry per name) and schedules its children at its own
// moment, so that tree logic below can prepare each channel once.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "element_library/environment_group.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"

namespace tollary::plugin {

namespace {

namespace tu = trevo::treeutil;
using schedule::item;

// A channel name from newsroom data becomes an entry path below the
// detached "channels" node: inner "/" nest, but nothing may climb out of
// the node or name the document (a leading "/", "#", "." or ".." steps,
// empty steps).
bool is_plain_entry_path(std::string const& name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t const end = name.find('/', start);
        std::string const step = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (step.empty() || step == "." || step == ".." || step.front() == '#') return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

class warmup_walk {
public:
    explicit warmup_walk(std::shared_ptr<schedule::deprecation_manager> deprecations)
        : deprecations_(std::move(deprecations)) {}

    void visit_children(trevo::node const& n, item const& context) {
        for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling()) visit(trevo::node(c), item(context, context.element()));
    }

    void visit(trevo::node const& c, item const& context) {
        // Every scratch item refers to the element being run, so relative
        // paths of the resolution are taken from it.
        item const i(context, context.element());
        if (c->type() != trevo::node_types::element_node) {
            std::cerr << "lanewarmup: Bad structure. Expected element:\n  Non-element found: " << tu::path(c) << "\n";
            return;
        }
        std::string const tag = c->name();
        if (tag == "group") {
            visit_children(c, i);
        } else if (tag == "ref") {
            copy_attributes(c, i);
            trevo::node const target = tu::follow_simple_reference(c);
            if (!target || target->type() != trevo::node_types::element_node) return;
            std::string const target_tag = target->name();
            if (target_tag != "element" && target_tag != "video") return;
            copy_attributes(target, i);
            collect(i);
        } else if (tag == "element" || tag == "video") {
            copy_attributes(c, i);
            collect(i);
        }
    }

    // The resolution on `j`: its channel, else its renderer, and its preview channel.
    void collect(item const& j) {
        prepare_channel_variables(deprecations_, j);
        std::string const channel = j.variable("channel");
        std::string const plexo = j.variable("plexo");
        if (!channel.empty())
            names.push_back(channel);
        else if (!plexo.empty())
            names.push_back(plexo);
        std::string const preview = j.variable("preview_channel");
        if (!preview.empty()) names.push_back(preview);
    }

    std::vector<std::string> names;

private:
    // A value set higher up (the handler's profile, say) wins over the attribute.
    static void copy_attributes(trevo::node const& c, item const& i) {
        for (auto const& [name, value] : c->all_attributes())
            if (i.variable(name).empty()) i.set_variable(name, value);
    }

    std::shared_ptr<schedule::deprecation_manager> deprecations_;
};

// The "elements" node of a playlist, or of the node when it is one itself.
trevo::node elements_of(trevo::node const& playlist) {
    if (!playlist) return trevo::node();
    if (playlist->get_entry_name() == "elements") return playlist;
    return tu::find_child_element(playlist, "elements");
}

} // namespace

class lanewarmup : public schedule::actor_impl {
public:
    lanewarmup(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(trevo::node()), logger_(engine.get_logger(settings)), engine_(engine.get_weak_reference()) {}

    void pre(item i) override {
        trevo::node const element = i.element();
        schedule::sequencer const engine = engine_.lock();
        if (!element || !engine) return;
        item const scratch(engine, element, schedule::moment());
        scratch.set_variable("legacy_default_channel", i.variable("plexo_program"));
        scratch.set_variable("profile", i.variable("profile"));
        scratch.set_variable("preview_channel", i.variable("preview_channel"));

        warmup_walk walk(engine.get_deprecation_manager());
        std::string const path = i.variable("path");
        trevo::node const path_node = path.empty() ? trevo::node() : tu::get_entry(element, path);
        if (path_node) {
            trevo::node playlist;
            for (trevo::node n = path_node; n; n = trevo::node(n->parent())) {
                if (n->type() == trevo::node_types::element_node && n->get_entry_name() == "elements") {
                    playlist = trevo::node(n->parent());
                    break;
                }
            }
            if (item const parent = i.parent()) parent.set_variable("playlist", tu::path(playlist));
            if (!elements_of(playlist)) return;
            walk.visit(path_node, scratch);
        } else {
            std::string const text = i.variable("playlist");
            trevo::node const elements = elements_of(text.empty() ? trevo::node() : tu::get_entry(element, text));
            if (!elements) return;
            walk.visit_children(elements, scratch);
        }
        // Nothing from the playlist: the handler's own variables supply the channels.
        if (walk.names.empty()) walk.collect(item(scratch, element));

        trevo::node const channels = element->get_document()->create_element("channels");
        for (std::string const& name : walk.names) {
            if (!is_plain_entry_path(name)) {
                if (logger_) logger_->log(30, "Channel name '" + name + "' is not a plain entry path; left out.\n");
                continue;
            }
            tu::acquire_entry(channels, name);
        }
        i.set_env_node("channels", channels);
        engine.schedule_children(i, element, i.when());
    }

private:
    kerrow::logger_ptr logger_;
    // Weak: the engine owns this handler.
    schedule::weak_sequencer engine_;
};

} // namespace tollary::plugin

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("lanewarmup", tollary::plugin::make_actor_handler<tollary::plugin::lanewarmup>("lanewarmup"))
        .handler("lanewarmup", "lanewarmup")
        .initialize_actor("lanewarmup", "lanewarmup");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
