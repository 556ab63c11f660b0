// The plug-in "lanewarmup": an element handled by it is a container. In
// its pre phase it replays the channel resolution of the element library
// for every element of a playlist (or of one part of it, `path`) on
// scratch items that are never queued, gathers the channels and renderer
// handlers found, binds them to its item as the environment node
// "channels" (one entry per name) and schedules its children at its own
// moment, so that tree logic below can prepare each channel once.

#include "lanewarmup.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "element_library/environment_group.hpp"
#include "handler_pieces/changes_below.hpp"
#include "sequencer/item.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

kerrow::piece_sizes warmup_pieces{};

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

// The resolution's walk, a node a step: the nodes to visit of each level
// entered, with the scratch item of that level. Every scratch item refers
// to the element being run, so relative paths of the resolution are taken
// from it.
class warmup_walk {
public:
    warmup_walk(std::shared_ptr<schedule::deprecation_manager> deprecations, changes_below& changes)
        : deprecations_(std::move(deprecations)), changes_(changes) {}

    // The walk from the start: the children of `n`, or `n` itself.
    void begin_children(trevo::node const& n, item const& context) {
        clear();
        levels_.push_back({trevo::node(n->first_child()), context});
    }
    void begin_node(trevo::node const& n, item const& context) {
        clear();
        single_ = n;
        single_context_ = context;
    }

    // Visits one node; false once none is left.
    bool step() {
        if (single_) {
            trevo::node const n = std::move(single_);
            visit(n, single_context_);
            single_context_ = item();
            return true;
        }
        while (!levels_.empty() && !levels_.back().next) levels_.pop_back();
        if (levels_.empty()) return false;
        level& l = levels_.back();
        trevo::node const c = l.next;
        l.next = trevo::node(c->next_sibling());
        item const context = l.context;
        visit(c, item(context, context.element()));
        return true;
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
    struct level {
        trevo::node next;
        item context;
    };

    void clear() {
        levels_.clear();
        single_ = trevo::node();
        single_context_ = item();
        names.clear();
    }

    void visit(trevo::node const& c, item const& context) {
        item const i(context, context.element());
        if (c->type() != trevo::node_types::element_node) {
            std::cerr << "lanewarmup: Bad structure. Expected element:\n  Non-element found: " << tu::path(c) << "\n";
            return;
        }
        std::string const tag = c->name();
        if (tag == "group") {
            levels_.push_back({trevo::node(c->first_child()), i});
        } else if (tag == "ref") {
            copy_attributes(c, i);
            trevo::node const target = tu::follow_simple_reference(c);
            // What it read of the target, and of the way to it, counts as
            // what the walk read (a target replaced or made there among it).
            changes_.watch_reference(target, c, tu::simple_flatten(c));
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

    // A value set higher up (the handler's profile, say) wins over the attribute.
    static void copy_attributes(trevo::node const& c, item const& i) {
        for (auto const& [name, value] : c->all_attributes())
            if (i.variable(name).empty()) i.set_variable(name, value);
    }

    std::shared_ptr<schedule::deprecation_manager> deprecations_;
    changes_below& changes_;
    std::vector<level> levels_;
    trevo::node single_;
    item single_context_;
};

// The "elements" node of a playlist, or of the node when it is one itself.
trevo::node elements_of(trevo::node const& playlist) {
    if (!playlist) return trevo::node();
    if (playlist->get_entry_name() == "elements") return playlist;
    return tu::find_child_element(playlist, "elements");
}

// One warm-up after its first instant.
struct warmup_work {
    warmup_work(item i, item scratch, trevo::node from, bool children,
                std::shared_ptr<schedule::deprecation_manager> deprecations, kerrow::logger_ptr logger)
        : i(std::move(i)), scratch(std::move(scratch)), from(std::move(from)), children(children),
          changes(this->from->get_document()), walk(std::move(deprecations), changes), logger(std::move(logger)) {
        changes.watch_below(this->from);
        begin();
    }

    void begin() {
        changes.restart();
        if (children) walk.begin_children(from, scratch);
        else walk.begin_node(from, scratch);
    }

    bool piece(kerrow::piece& p) {
        if (!tu::is_in_main_document(from)) throw std::runtime_error("the playlist left the document");
        if (!i.is_active()) return true;
        if (changes.changed()) {
            changes.count_restart();
            begin();
        }
        std::size_t const look = std::max<std::size_t>(1, p.sizes().steps_per_look);
        bool const at_once = changes.reads_at_once();
        for (std::size_t n = 1; walk.step(); ++n)
            if (!at_once && n % look == 0 && p.time_up()) return false;
        finish();
        return true;
    }

    // The names of this instant bound, the children scheduled.
    void finish() {
        trevo::node const element = i.element();
        schedule::sequencer const engine = i.get_sequencer();
        if (!element || !engine) return;
        // Nothing from the playlist: the handler's own variables supply the channels.
        if (walk.names.empty()) walk.collect(item(scratch, element));
        trevo::node const channels = element->get_document()->create_element("channels");
        for (std::string const& name : walk.names) {
            if (!is_plain_entry_path(name)) {
                if (logger) logger->log(30, "Channel name '" + name + "' is not a plain entry path; left out.\n");
                continue;
            }
            tu::acquire_entry(channels, name);
        }
        i.set_env_node("channels", channels);
        engine.schedule_children(i, element, i.when());
    }

    item i, scratch;
    trevo::node from;
    bool children;
    // Let go of under the document lock (the runner's hold).
    changes_below changes;
    warmup_walk walk;
    kerrow::logger_ptr logger;
};

} // namespace

lanewarmup::lanewarmup(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(trevo::node()), logger_(engine.get_logger(settings)), engine_(engine.get_weak_reference()) {}

void lanewarmup::pre(item i) {
    i.go_on_after([this, &i](schedule::phase_end end) { warm_up(i, std::move(end)); });
}

void lanewarmup::warm_up(item const& i, schedule::phase_end end) {
    trevo::node const element = i.element();
    schedule::sequencer const engine = engine_.lock();
    if (!element || !engine) return;
    item const scratch(engine, element, schedule::moment());
    scratch.set_variable("legacy_default_channel", i.variable("plexo_program"));
    scratch.set_variable("profile", i.variable("profile"));
    scratch.set_variable("preview_channel", i.variable("preview_channel"));

    std::string const path = i.variable("path");
    trevo::node const path_node = path.empty() ? trevo::node() : tu::get_entry(element, path);
    trevo::node from;
    bool children = false;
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
        from = path_node;
    } else {
        std::string const text = i.variable("playlist");
        from = elements_of(text.empty() ? trevo::node() : tu::get_entry(element, text));
        if (!from) return;
        children = true;
    }
    auto work = std::make_shared<warmup_work>(i, scratch, from, children, engine.get_deprecation_manager(), logger_);
    kerrow::pieces_of how{.what = "channel warm-up of " + tu::path(from),
                          .sizes = &warmup_pieces,
                          .hold = trevo::piece_lock(element->get_document()),
                          .owner = kerrow::owned_by(std::weak_ptr<char const>(life_)),
                          .logger = logger_};
    kerrow::run_in_pieces(
        engine.asio(), std::move(how), [work = std::move(work)](kerrow::piece& p) { return work->piece(p); },
        [end = std::move(end)](std::exception_ptr const& error) { end(error); });
}

} // namespace tollary::plugin
