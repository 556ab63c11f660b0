// The actor "airbays": the profile registry that follows the profiles
// entry of the tree, and the eight actions that items carry.

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "airbays/channel.hpp"
#include "airbays/lumberjack.hpp"
#include "airbays/profile.hpp"
#include "airbays/profile_activator.hpp"
#include "kerrow/log/logger.hpp"
#include "routebells/notifier.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/plugin_interface.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::airbays {

namespace {

namespace tu = trevo::treeutil;

// A check of the action's arguments failed; nothing has changed.
class airbays_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one child of the item's element as text. An item whose node is not an element gives an
// empty string, and the callers take an empty string as an argument that was not set.
std::string argument(schedule::item const& i, char const* name) {
    trevo::node const e = i.element();
    if (!e || e->type() != trevo::node_types::element_node) return std::string();
    // Flattening goes through the item, so variables in the argument are resolved for this run:
    // stu<var>rest</var> with rest=dio gives "studio".
    return i.flatten_children(trevo::node(e->child(name)));
}

// An element in the tree below the root element and not the settings node
// or one of its ancestors.
bool is_own_entry(trevo::node const& n, trevo::node const& settings) {
    // The root element's parent is the document node, which is not an element, so this one test
    // turns down the root as well as a node with no parent.
    trevo::node_impl const* const parent = n->parent();
    if (!parent || parent->type() != trevo::node_types::element_node) return false;
    // The walk starts at the settings node itself and climbs to the top. With settings at
    // /scheduler/airbays it refuses that entry and /scheduler, while a path in another branch,
    // such as /state/bays, passes.
    for (trevo::node_impl const* at = settings.get(); at; at = at->parent())
        if (at == n.get()) return false;
    return true;
}

// Two flows meet in registry_. Tree events fill it: the path watch calls profiles_found, which
// adds the children at hand and then watches for new ones. Items read it: pre picks an operation
// by action name, and the operation looks up the profile and, where needed, the channel before it
// acts. The watches capture this as a plain pointer, so they must not outlive the object.
class airbays : public schedule::actor_impl {
public:
    // Throws std::runtime_error when the notifications path is unusable, which make_airbays turns
    // into an empty actor. The path watch is set last because its callback leads to add_profile,
    // which needs notifications_ and logger_ ready.
    airbays(kerrow::logger_ptr logger, trevo::node const& settings, schedule::sequencer const& engine)
        : actor_impl(trevo::node()), logger_(std::move(logger)), engine_(engine) {
        // With this fallback logger_ is not null, so fail can use it without a check.
        if (!logger_) logger_ = std::make_shared<kerrow::line_logger>("airbays");
        trevo::node const root(settings->get_document()->first_child());
        // A missing setting is written into the handler's entry with its default, so the path in
        // force can be read from the tree.
        std::string const path =
            tu::acquire_child_element_text(settings, "notifications", "/state/airbays_notifications");
        notifications_ = tu::acquire_entry(root, path);
        // The subtree leaves the tree with the handler: it must be an entry
        // in the tree that holds neither the document's root nor the
        // handler's own settings.
        if (!notifications_ || !is_own_entry(notifications_, settings))
            throw std::runtime_error("The notifications path \"" + path +
                                     "\" names no entry of its own (not the root, not above the handler's settings).");
        profiles_path_ = tu::acquire_child_element_text(settings, "profiles", "/config/profiles");
        path_notifier_ = trevo::routebells::on_path_created(profiles_path_, root,
                                                            [this](trevo::node const& n) { profiles_found(n); });
    }

    // The watches are dropped before the registry is cleared, so that no tree event calls into the
    // object while its profiles are being destroyed. The notifications entry may already have lost
    // its parent, hence the test before it is removed.
    ~airbays() override {
        if (trevo::node_impl* parent = notifications_->parent()) parent->remove_child(notifications_);
        engine_ = schedule::sequencer();
        child_notifier_.reset();
        path_notifier_.reset();
        disconnect_notifier_.reset();
        registry_.clear();
    }

    // A failed argument check or a missing path ends as one log line and a failed item. Exceptions
    // of other types leave this method and reach the caller.
    void pre(schedule::item i) override {
        try {
            std::string const action = argument(i, "action");
            // The lookup is exact: "Arm" and an empty action both count as unknown.
            auto const& table = actions();
            auto const found = table.find(action);
            if (found == table.end()) throw airbays_error("Unknown action");
            found->second(*this, i);
        } catch (airbays_error const& e) {
            fail(i, std::string("airbays: ") + e.what());
        } catch (path_not_found const&) {
            fail(i, "airbays: element not found.");
        }
    }

private:
    using operation = std::function<void(airbays&, schedule::item const&)>;

    // Built on the first call and shared by all instances, which is why each operation gets the
    // actor as a parameter instead of capturing one.
    static std::map<std::string, operation> const& actions() {
        static std::map<std::string, operation> const table{
            {"arm", [](airbays& a, schedule::item const& i) { a.arm(i, false); }},
            {"arm_copy", [](airbays& a, schedule::item const& i) { a.arm(i, true); }},
            {"fire",
             [](airbays& a, schedule::item const& i) {
                 // p holds the profile for the whole operation, because find_channel returns a
                 // plain reference that is good only while the profile lives.
                 auto const p = a.find_profile(i);
                 a.find_channel(*p, i).fire(command_of(i), action_context{i, std::string()});
             }},
            {"fire_all",
             [](airbays& a, schedule::item const& i) {
                 a.find_profile(i)->fire_all(command_of(i), action_context{i, std::string()});
             }},
            {"clear",
             [](airbays& a, schedule::item const& i) {
                 auto const p = a.find_profile(i);
                 a.find_channel(*p, i).clear();
             }},
            {"clear_all", [](airbays& a, schedule::item const& i) { a.find_profile(i)->clear_all(); }},
            {"initialize",
             [](airbays& a, schedule::item const& i) {
                 auto const p = a.find_profile(i);
                 a.find_channel(*p, i).initialize();
             }},
            {"initialize_all", [](airbays& a, schedule::item const& i) { a.find_profile(i)->initialize_all(); }},
        };
        return table;
    }

    // A missing command and an empty one both become "take".
    static std::string command_of(schedule::item const& i) {
        std::string command = argument(i, "command");
        return command.empty() ? "take" : command;
    }

    // The item is declared failed whether or not the log level lets the text through.
    void fail(schedule::item const& i, std::string const& text) const {
        if (logger_->should_log(20)) logger_->write(20, text);
        declare_failure(i);
    }

    // Returns a shared pointer, so a caller keeps its profile even if the entry leaves the
    // registry meanwhile. In the stored pair the first member is the removal watch and the second
    // the profile.
    std::shared_ptr<profile> find_profile(schedule::item const& i) const {
        std::string const name = argument(i, "profile");
        if (name.empty()) throw airbays_error("Profile not set.");
        auto const found = registry_.find(name);
        if (found == registry_.end()) throw airbays_error("Profile not found.");
        return found->second.second;
    }

    // Runs after the profile lookup, so an item that lacks both arguments reports the profile. The
    // caller must hold the profile for as long as it uses the result.
    static channel& find_channel(profile& p, schedule::item const& i) {
        std::string const name = argument(i, "channel");
        if (name.empty()) throw airbays_error("Channel not set.");
        channel* const c = p.find_channel(name);
        if (!c) throw airbays_error("Channel not found.");
        return *c;
    }

    // Every check comes before c.arm, so an item that is turned down leaves the slot as it was.
    void arm(schedule::item const& i, bool copy) const {
        auto const p = find_profile(i);
        channel& c = find_channel(*p, i);
        std::string const path = argument(i, "element");
        if (path.empty()) throw airbays_error("Element not set.");
        // Paths are resolved from the root element, so "storage/e1" and "/storage/e1" name the
        // same entry.
        trevo::node const root(i.element()->get_document()->first_child());
        // Only an element can be armed: "#document" or a text node would
        // make no slot node and no copy.
        trevo::node const element = tu::get_entry(root, path);
        if (!element || element->type() != trevo::node_types::element_node)
            throw airbays_error("Element node not found");
        // A copy of the root element is a copy of the whole document.
        if (copy && tu::is_top_of_tree(element))
            throw airbays_error("The document and its root element cannot be copied.");
        // The channel gets the path text; the node found above served only for the checks.
        c.arm(copy, path, i);
    }

    // -- the registry ------------------------------------------------------

    void profiles_found(trevo::node const& n) {
        // Kept so that new_profile can set its watch on the same node again.
        profiles_ = n;
        for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling()) add_profile(trevo::node(c));
        // The loop above handled the children already there; this watch brings the ones that come
        // later.
        child_notifier_ = trevo::routebells::on_new_child(n, [this](trevo::node const& c) { new_profile(c); });
        disconnect_notifier_ = trevo::routebells::on_disconnect(n, [this] { profiles_lost(); });
    }

    void new_profile(trevo::node const& n) {
        add_profile(n);
        // Set afresh after each arrival, so that the next child is reported too.
        child_notifier_ = trevo::routebells::on_new_child(profiles_, [this](trevo::node const& c) { new_profile(c); });
    }

    // The profiles leave the registry one by one, as their own nodes go.
    void profiles_lost() {
        // Returns to the waiting state. disconnect_notifier_ is left alone because this runs from
        // its callback; the next profiles_found replaces it.
        profiles_ = trevo::node();
        child_notifier_.reset();
        trevo::node const root(notifications_->get_document()->first_child());
        // The root element itself may have gone (a client's delete /):
        // nothing is left to watch, and the removal must not fail for it.
        if (!root) {
            path_notifier_.reset();
            return;
        }
        path_notifier_ = trevo::routebells::on_path_created(profiles_path_, root,
                                                            [this](trevo::node const& n) { profiles_found(n); });
    }

    void add_profile(trevo::node const& n) {
        // Loose text between the entries is passed over and gets no notifications entry.
        if (n->type() != trevo::node_types::element_node) return;
        std::string const name = n->get_entry_name();
        // A second profile of a name: the first stays, and nothing of the
        // second is made (its channels would share the first one's entries).
        if (registry_.count(name)) return;
        // Each profile gets an activator of its own, and with it a playlist apart from those of
        // other profiles.
        auto activator = std::make_shared<seq_profile_activator>(n, engine_, logger_);
        trevo::node const entry = tu::acquire_entry(notifications_, name);
        auto made = std::make_shared<profile_trevo_impl>(make_lumberjack(engine_), n, entry, std::move(activator),
                                                         logger_);
        // The watch is stored beside the profile under the same key, so both leave the registry
        // together.
        auto removal = trevo::routebells::on_disconnect(n, [this, name] { profile_removed(name); });
        registry_.emplace(name, std::make_pair(std::move(removal), std::move(made)));
    }

    void profile_removed(std::string const& name) {
        registry_.erase(name);
        if (trevo::node_impl* entry = notifications_->child(name)) notifications_->remove_child(trevo::node(entry));
    }

    trevo::node notifications_;
    // Null while the tree has no profiles entry.
    trevo::node profiles_;
    kerrow::logger_ptr logger_;
    // Keyed by the entry name of the profile, which is also the name of its child below
    // notifications_.
    std::map<std::string, std::pair<trevo::routebells::notifier, std::shared_ptr<profile>>> registry_;
    trevo::routebells::notifier child_notifier_;
    trevo::routebells::notifier path_notifier_;
    trevo::routebells::notifier disconnect_notifier_;
    std::string profiles_path_;
    schedule::sequencer engine_;
};

// A std::runtime_error from the constructor is printed and gives an empty actor instead of
// reaching the caller.
schedule::actor make_airbays(schedule::sequencer engine, trevo::node settings) {
    try {
        return schedule::actor(new airbays(engine.get_logger(settings), settings, engine), settings);
    } catch (std::runtime_error const& e) {
        schedule::print_handler_creation_failure("airbays", e);
        return schedule::actor();
    }
}

plugin_definition const definition = plugin_definition()
                                         .actor("airbays", make_airbays)
                                         .handler("airbays", "airbays")
                                         .initialize_actor("airbays", "airbays");

} // namespace

} // namespace tollary::plugin::airbays

// Stands outside the namespaces, so the definition is named in full.
TOLLARY_DEFINE_PLUGIN(tollary::plugin::airbays::definition)
