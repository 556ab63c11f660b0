#include "qormos/patch.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "element_library/element_builder.hpp"
#include "kerrow/log/scoped_time_check.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"
#include "qormos/playlist.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/lock_turns.hpp"
#include "trevo/smart_replace.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::gateway::qormos {

namespace eb = tollary::plugin::element_builder;
using op = patch_operation;
using level = patch_level;

namespace {

std::unordered_map<std::string, patch_kind> const& kind_table() {
    static std::unordered_map<std::string, patch_kind> const table{
        {"roStoryAppend", {op::op_insert, level::level_story}},
        {"roStoryInsert", {op::op_insert, level::level_story}},
        {"roStoryReplace", {op::op_replace, level::level_story}},
        {"roStorySend", {op::op_replace, level::level_story}},
        {"roStoryMove", {op::op_move, level::level_story}},
        {"roStoryMoveMultiple", {op::op_move, level::level_story}},
        {"roStorySwap", {op::op_swap, level::level_story}},
        {"roStoryDelete", {op::op_delete, level::level_story}},
        {"roItemInsert", {op::op_insert, level::level_item}},
        {"roItemReplace", {op::op_replace, level::level_item}},
        {"roItemMoveMultiple", {op::op_move, level::level_item}},
        {"roItemDelete", {op::op_delete, level::level_item}},
    };
    return table;
}

[[noreturn]] void refuse(std::string const& text) {
    plexogateway::trace_error(text);
    throw update_parse_error("Error: " + text);
}

std::string text_of(trevo::node const& n) { return n ? trevo::treeutil::simple_flatten(n) : std::string(); }

trevo::node child_of(trevo::node const& n, std::string const& name) {
    return n ? trevo::node(n->child(name)) : trevo::node();
}

void collect_ids(std::string const& tag, std::vector<std::string>& out, trevo::node start) {
    for (trevo::node n = start; n; n = n->next_sibling()) {
        if (n->type() == trevo::node_types::element_node && n->get_entry_name().compare(0, tag.size(), tag) == 0)
            out.push_back(text_of(n));
        else
            plexogateway::trace_error("Warning: element_soure node should only contain elements with tag: " + tag);
    }
}

kerrow::logger_ptr local_logger() {
    auto l = plexogateway::log::logger::get();
    return l ? l->get_local_logger() : nullptr;
}

void build_content(trevo::document const& doc, playlist_patch& p, trevo::node const& start,
                   build_context const& ctx, std::string const& ro_id) {
    build_context c = ctx;
    c.ro_id = ro_id;
    c.story_id = p.target_story;
    if (p.kind.level == level::level_item) {
        p.content = doc->create_element("group");
        build_item_elements(doc, p.content, start, local_logger(), c);
    } else {
        p.content = doc->create_element("elements");
        build_story_groups(doc, p.content, start, local_logger(), c);
    }
}

std::string const& tag_of(patch_level l) {
    static std::string const item = "itemID", story = "storyID";
    return l == level::level_item ? item : story;
}

} // namespace

patch_kind lookup_patch_kind(std::string const& message_type) {
    auto const& table = kind_table();
    auto it = table.find(message_type);
    return it == table.end() ? patch_kind{} : it->second;
}

bool is_patch_message(std::string const& message_type) {
    return lookup_patch_kind(message_type).operation != op::op_none;
}

playlist_patch parse_story_item_patch(trevo::document const& doc, plexogateway::message const& m,
                                      build_context const& ctx) {
    playlist_patch p;
    std::string const type = m.message_type();
    p.message_type = type;
    p.kind = lookup_patch_kind(type);
    if (m.ro_id().empty()) refuse("Message did not contain rundown id.");
    p.rundown_name = playlist_name(m.ro_id());
    trevo::node data = m.get_data();
    if (!data) refuse("Message did not contain trevo data.");
    trevo::node cmd = child_of(data, type);
    if (!cmd) refuse("Failed to find '" + type + "' node in message.");
    trevo::node story = child_of(cmd, "storyID");
    p.target_story = text_of(story);
    auto const operation = p.kind.operation;
    auto const lvl = p.kind.level;
    if (p.target_story.empty() &&
        (operation == op::op_replace || (operation == op::op_delete && lvl == level::level_item)))
        refuse("Empty target story id in '" + type + "' message.");
    trevo::node item = child_of(cmd, "itemID");
    p.target_item = text_of(item);
    trevo::node start;
    if (lvl == level::level_item) {
        if (!item) refuse("Missing target item id node for item level operation.");
        if (type == "roItemReplace" || type == "roItemInsert") {
            start = item->next_sibling();
        } else {
            start = item;
            p.target_item.clear();
        }
    } else if (story) {
        if (type == "roStoryDelete" || type == "roStoryMove" || type == "roStoryMoveMultiple") {
            start = story;
            p.target_story.clear();
        } else if (type == "roStorySend") {
            start = cmd;
        } else {
            start = story->next_sibling();
        }
    } else if (type == "roStoryAppend" && child_of(cmd, "roID")) {
        start = child_of(cmd, "roID")->next_sibling();
    } else {
        // Also a roStoryAppend without roID: no place to read stories from.
        refuse("Missing target story id node in message.");
    }
    if (operation == op::op_insert || operation == op::op_replace)
        build_content(doc, p, start, ctx, m.ro_id());
    else
        collect_ids(tag_of(lvl), p.sources, start);
    if (operation == op::op_move && !p.sources.empty()) {
        if (lvl == level::level_story) {
            p.target_story = p.sources.back();
        } else {
            p.target_item = p.sources.back();
        }
        p.sources.pop_back();
    }
    if (operation == op::op_swap) {
        if (lvl != level::level_story) throw update_parse_error("Error: Cannot decode message.");
        if (p.sources.size() != 1) {
            plexogateway::trace_error("qormos [" + type +
                                      "]: Failed to swap stories. No second target story id has been specified.");
            throw update_parse_error("Error: No second target story id has been specified.");
        }
        p.second_story = p.sources.front();
        p.sources.clear();
    }
    return p;
}

namespace {

bool starts_with(std::string const& text, char const* prefix) { return text.rfind(prefix, 0) == 0; }

// An item made from the tree's templates: one with an asset-entry payload
// (the builders' own test, widened to any such metadata).
bool item_reads_the_tree(trevo::node_impl* item) {
    for (trevo::node_impl* c = item->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node && starts_with(c->get_entry_name(), "mosExternalMetadata") &&
            text_of(child_of(trevo::node(c), "mosSchema")).find("mosObj/assetEntry") != std::string::npos)
            return true;
    return false;
}

// The builders find items as children of the command (depth 1), of its
// stories, story body and element_source (2), and of the stories in
// element_source (3): only those places are looked at, so the paragraphs
// of a story body are passed over, not walked.
bool reads_the_tree(trevo::node_impl* n, int depth) {
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node) continue;
        std::string const name = c->name();
        if (starts_with(name, "item") || starts_with(name, "storyItem")) {
            if (item_reads_the_tree(c)) return true;
        } else if ((depth < 2 || (depth == 2 && starts_with(name, "story"))) && reads_the_tree(c, depth + 1)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool patch_reads_the_tree(plexogateway::message const& m) {
    trevo::node const data = m.get_data();
    return data && reads_the_tree(data.get(), 0);
}

playlist_patch parse_element_action(trevo::document const& doc, plexogateway::message const& m,
                                    build_context const& ctx) {
    playlist_patch p;
    p.message_type = "roElementAction";
    trevo::node data = m.get_data();
    if (!data) refuse("Message did not contain trevo data.");
    trevo::node action = child_of(data, "roElementAction");
    if (!action) {
        plexogateway::trace_error("Failed to find roElementAction node in message (path: roElementAction).");
        throw update_parse_error("Error: Failed to find roElementAction node in message.");
    }
    static std::unordered_map<std::string, op> const operations{{"INSERT", op::op_insert},
                                                                {"REPLACE", op::op_replace},
                                                                {"MOVE", op::op_move},
                                                                {"SWAP", op::op_swap},
                                                                {"DELETE", op::op_delete}};
    auto found = operations.find(action->get_attribute("operation"));
    if (found == operations.end()) {
        plexogateway::trace_error("Invalid operation in roElementAction message.");
        throw update_parse_error("Invalid operation in roElementAction message.");
    }
    p.kind.operation = found->second;
    if (m.ro_id().empty()) refuse("Message did not contain rundown id.");
    p.rundown_name = playlist_name(m.ro_id());
    trevo::node target = child_of(action, "element_target");
    p.target_story = text_of(child_of(target, "storyID"));
    p.target_item = text_of(child_of(target, "itemID"));
    if (p.target_story.empty() && p.kind.operation == op::op_replace)
        refuse("Missing target story id in roElementAction message.");
    trevo::node source = child_of(action, "element_source");
    if (!source) {
        plexogateway::trace_error("Failed to find element_source node in message (path: element_source).");
        throw update_parse_error("Error: Failed to find element_source node in message.");
    }
    trevo::node first = source->first_child();
    if (!first) {
        plexogateway::trace_error(
            "Failed to find entries under the element_source node in message (path: element_source).");
        throw update_parse_error("Error: Failed to find entries under the element_source node in message");
    }
    std::string const name = first->get_entry_name();
    if (name == "story" || name == "storyID")
        p.kind.level = level::level_story;
    else if (name == "item" || name == "itemID")
        p.kind.level = level::level_item;
    else
        refuse("Failed to decide level (item or story) of the roElementAction command.");
    if (p.kind.operation == op::op_insert || p.kind.operation == op::op_replace)
        build_content(doc, p, first, ctx, m.ro_id());
    else
        collect_ids(tag_of(p.kind.level), p.sources, first);
    if (p.kind.operation == op::op_swap) {
        if (p.kind.level != level::level_story) throw update_parse_error("Error: Cannot decode message.");
        // The protocol's own form: no target, both stories in element_source.
        if (p.target_story.empty() && p.sources.size() == 2) {
            p.target_story = p.sources.front();
            p.sources.erase(p.sources.begin());
        }
        if (p.sources.size() != 1) {
            plexogateway::trace_error(
                "qormos [roElementAction]: Failed to swap stories. No second target story id has been specified.");
            throw update_parse_error("Error: No second target story id has been specified.");
        }
        p.second_story = p.sources.front();
        p.sources.clear();
    }
    if (p.kind.operation == op::op_delete && p.kind.level == level::level_story) p.target_story.clear();
    return p;
}

namespace {

// The stored child of one id: its stored form as one entry name; "", "."
// and ".." find nothing.
trevo::node lookup(trevo::node const& parent, std::string const& id) {
    if (!parent || id.empty()) return {};
    std::string const name = eb::entry_name_of_identifier(id);
    return name.empty() ? trevo::node() : child_of(parent, name);
}

void stamp_updated(trevo::node const& n, std::string const& stamp) {
    for (trevo::node c = n->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node) continue;
        c->set_attribute("updated", stamp);
        if (c->name() == "group") stamp_updated(c, stamp);
    }
}

// A copy in `doc` of `source` (a node of another document), made child by
// child with `pause` after each, so a large story or item is never copied in
// one hold of the lock. The same copy as document::import_node.
trevo::node import_in_turns(trevo::document const& doc, trevo::node const& source, std::function<bool()> const& pause) {
    if (source->type() != trevo::node_types::element_node) return doc->import_node(source);
    trevo::node copy = doc->create_element(source->name());
    for (auto const& [name, value] : source->all_attributes()) copy->set_attribute(name, value);
    for (trevo::node_impl* c = source->first_child(); c; c = c->next_sibling()) {
        copy->insert_before(import_in_turns(doc, trevo::node(c), pause), trevo::node::null);
        pause();
    }
    return copy;
}

// In three parts, with turns of the lock between pieces: the playlist found
// and stamped; the patch's content copied into the document (detached, so
// it stays valid across a turn); then the operation on the stored playlist,
// which is looked at again first, and after each turn while the copies are
// placed: another thread may have changed or removed it meanwhile.
class applier {
public:
    applier(trevo::document doc, playlist_patch const& p, bool smart, std::function<bool()> pause)
        : doc_(std::move(doc)), p_(p), smart_(smart), pause_(std::move(pause)) {}

    void run(std::string const& base) {
        base_ = base;
        if (!find()) {
            log("]: Failed to find rundown with id: " + p_.rundown_name);
            return;
        }
        playlist_->set_attribute("updated", "");
        stamp_ = trevo::treeutil::acquire_updated(playlist_);
        bool const story_level = p_.kind.level == level::level_story;
        bool const with_content = p_.kind.operation == op::op_insert || p_.kind.operation == op::op_replace;
        if (with_content) {
            copy_content(story_level);
            if (!still_there()) return;
        }
        switch (p_.kind.operation) {
        case op::op_insert: story_level ? insert_stories() : insert_items(); break;
        case op::op_replace: story_level ? replace_stories() : replace_items(); break;
        case op::op_move: story_level ? move_stories() : move_items(); break;
        case op::op_swap: swap_stories(); break;
        case op::op_delete: story_level ? delete_stories() : delete_items(); break;
        case op::op_none: break;
        }
    }

private:
    void log(std::string const& text) const { plexogateway::trace_error("qormos [" + p_.message_type + text); }

    bool find() {
        trevo::node dir = trevo::treeutil::get_entry(doc_.as_node(), base_);
        playlist_ = p_.rundown_name.empty() ? trevo::node() : child_of(dir, p_.rundown_name);
        elements_ = child_of(playlist_, "elements");
        return bool(elements_);
    }

    // After a turn: the playlist and its "elements" found first still are
    // the stored ones (else logged as missing).
    bool still_there() {
        trevo::node const playlist = playlist_, elements = elements_;
        if (find() && playlist_ == playlist && elements_ == elements) return true;
        log("]: Failed to find rundown with id: " + p_.rundown_name + " (it changed while the patch was applied)");
        return false;
    }

    // A turn between two placements; false, logged, when `anchor` (a node
    // the next one goes beside) has left `parent` meanwhile. Without a
    // turn of the lock nothing can have changed: nothing to look at again.
    bool turn(trevo::node const& parent, trevo::node const& anchor) {
        if (!pause_()) return true;
        if (!still_there()) return false;
        if (parent != elements_ && parent->parent() != elements_.get()) {
            log("]: Failed to place the patch's content: its story was removed meanwhile.");
            return false;
        }
        if (anchor && anchor->parent() != parent.get()) {
            log("]: Failed to place the patch's content: the node beside it was moved or removed meanwhile.");
            return false;
        }
        return true;
    }

    // The content's stories or items as stamped copies of this document;
    // stories get the stamp all through. An empty copy ends the list
    // (logged where it is placed).
    void copy_content(bool stories) {
        for (trevo::node s = p_.content ? trevo::node(p_.content->first_child()) : trevo::node(); s;
             s = s->next_sibling()) {
            trevo::node copy = import_in_turns(doc_, s, pause_);
            if (!copy) {
                copy_failed_ = true;
                return;
            }
            copy->set_attribute("updated", stamp_);
            if (stories) stamp_updated(copy, stamp_);
            copies_.push_back(copy);
            pause_();
        }
    }

    // The story of an item patch; the empty id of inserts and moves names
    // "elements" itself.
    trevo::node item_story() const {
        if (p_.target_story.empty() &&
            (p_.kind.operation == op::op_insert || p_.kind.operation == op::op_move))
            return elements_;
        return lookup(elements_, p_.target_story);
    }

    // Puts a copy into `parent` (before `before`, or in the place of
    // `replaced`) as a shell first, its children following one at a time
    // with a turn before each: a story enters without registering the
    // listeners of all its items in one hold. False, logged, when the shell
    // left `parent` meanwhile.
    bool put(trevo::node const& parent, trevo::node const& copy, trevo::node const& before,
             trevo::node const& replaced = {}) {
        std::vector<trevo::node> children;
        while (trevo::node c = trevo::node(copy->last_child())) {
            copy->remove_child(c);
            children.push_back(c);
        }
        if (replaced)
            parent->replace_child(replaced, copy);
        else
            parent->insert_before(copy, before);
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (!turn(parent, copy)) return false;
            copy->insert_before(*it, trevo::node::null);
        }
        return true;
    }

    // Inserts the copies before `target` (the end when null) in order.
    void insert_copies(trevo::node const& parent, trevo::node const& target, char const* what) {
        for (std::size_t i = 0; i < copies_.size(); ++i) {
            if (i > 0 && !turn(parent, target)) return;
            if (!put(parent, copies_[i], target)) return;
        }
        if (copy_failed_)
            log(std::string("]: Failed to insert ") + what + ". XML string for the source element was empty.");
    }

    void insert_stories() {
        trevo::node target;
        if (!p_.target_story.empty()) {
            target = lookup(elements_, p_.target_story);
            if (!target)
                log("]: Failed to insert stories. Couldn't find target story with id: " + p_.target_story +
                    ". Source stories will be put at the end of the playlist.");
        }
        insert_copies(elements_, target, "story");
    }

    void insert_items() {
        trevo::node story = item_story();
        if (!story) {
            log("]: Failed to insert items. Couldn't find target story with id: " + p_.target_story);
            return;
        }
        trevo::node target;
        if (!p_.target_item.empty()) {
            target = lookup(story, p_.target_item);
            if (!target)
                log("]: Failed to insert items. Couldn't find target item with id: " + p_.target_item +
                    ". Source items will be put at the end of the story.");
        }
        if (story != elements_) story->set_attribute("updated", stamp_);
        insert_copies(story, target, "item");
    }

    // Replaces `target` of `parent` by the copies. Without smart update the
    // last copy takes the target's place and the others go before it, last
    // first. With it, the result is that of copying the whole parent,
    // replacing the target in the copy so and merging the copy back with
    // trevo::smart_replace, worked out where only the target's place
    // differs: the copy that gets the target's entry name there (the last
    // one asking for it) is merged into the target, when of its type and
    // tag; otherwise the target goes; the others are moved in around it.
    // False when a copy failed.
    bool place(trevo::node const& parent, trevo::node const& target, char const* what) {
        if (copies_.empty()) {
            // Nothing to put there: the target stays, as it always did.
            if (!copy_failed_) return true;
            log(std::string("]: Failed to replace ") + what + ". XML string for the source element was empty.");
            return false;
        }
        trevo::node heir;
        bool merge = false;
        trevo::node anchor = target;
        if (smart_) {
            for (auto it = copies_.rbegin(); it != copies_.rend() && !heir; ++it)
                if ((*it)->get_entry_name() == target->get_entry_name()) heir = *it;
            merge = heir && heir->type() == target->type() && heir->name() == target->name();
            anchor = trevo::node(target->next_sibling());
            if (!merge) parent->remove_child(target);
        }
        bool first = true;
        for (auto it = copies_.rbegin(); it != copies_.rend(); ++it, first = false) {
            if (!first && !turn(parent, anchor)) return true;
            if (merge && *it == heir) {
                if (!merge_in_turns(parent, target, heir)) return true;
                anchor = target;
            } else {
                if (!put(parent, *it, anchor, first && !smart_ ? target : trevo::node())) return true;
                anchor = *it;
            }
        }
        if (copy_failed_) {
            log(std::string("]: Failed to replace ") + what + ". XML string for the source element was empty.");
            return false;
        }
        return true;
    }

    // trevo::smart_replace(target, source) with turns. First, one child at
    // a time: the target's children that the source has no counterpart of
    // (entry name, type and tag) go, those it has are merged with it, and a
    // copy of each other source child is put in after the one before it.
    // Then, in one hold, the children pair off in order and only the
    // target's attributes are set; where another thread changed the
    // children meanwhile, the whole merge runs again and corrects it.
    // False, logged, when the target left `parent` meanwhile.
    bool merge_in_turns(trevo::node const& parent, trevo::node const& target, trevo::node const& source) {
        auto counterpart = [](trevo::node_impl const* d, trevo::node_impl const* c) {
            return d && c && d->type() == c->type() && d->name() == c->name();
        };
        for (trevo::node d(target->first_child()); d;) {
            trevo::node const next(d->next_sibling());
            if (d->type() == trevo::node_types::element_node &&
                !counterpart(d.get(), source->child(d->get_entry_name()))) {
                target->remove_child(d);
                if (!turn(parent, target)) return false;
            }
            d = next;
        }
        trevo::node before;
        for (trevo::node_impl* c = source->first_child(); c; c = c->next_sibling()) {
            if (c->type() != trevo::node_types::element_node) continue;
            trevo::node d(target->child(c->get_entry_name()));
            if (counterpart(d.get(), c)) {
                trevo::smart_replace(d, trevo::node(c));
            } else {
                d = doc_->import_node(trevo::node(c));
                target->insert_before(d, before ? trevo::node(before->next_sibling())
                                                : trevo::node(target->first_child()));
            }
            before = d;
            if (!turn(parent, target)) return false;
            if (before->parent() != target.get()) before = trevo::node();
        }
        if (corresponds(target, source))
            trevo::smart_replace_attributes(target, source);
        else
            trevo::smart_replace(target, source);
        return true;
    }

    // Whether the children of the two pair off in order: elements of the
    // same entry name and tag (merged already), texts of the same value.
    static bool corresponds(trevo::node const& target, trevo::node const& source) {
        trevo::node_impl* d = target->first_child();
        trevo::node_impl* c = source->first_child();
        for (; d && c; d = d->next_sibling(), c = c->next_sibling()) {
            if (d->type() != c->type()) return false;
            if (c->type() == trevo::node_types::element_node) {
                if (d->get_entry_name() != c->get_entry_name() || d->name() != c->name()) return false;
            } else if (c->type() != trevo::node_types::text_node || d->value() != c->value()) {
                return false;
            }
        }
        return !d && !c;
    }

    void replace_stories() {
        trevo::node target = lookup(elements_, p_.target_story);
        if (!target) {
            log("]: Failed to replace story. Couldn't find target story with id: " + p_.target_story);
            return;
        }
        place(elements_, target, "story");
    }

    void replace_items() {
        trevo::node story = lookup(elements_, p_.target_story);
        if (!story) {
            log("]: Failed to replace item. Couldn't find target story with id: " + p_.target_story);
            return;
        }
        trevo::node target = lookup(story, p_.target_item);
        if (!target) {
            log("]: Failed to replace item. Couldn't find target item with id: " + p_.target_item);
            return;
        }
        if (!place(story, target, "item")) return;
        if (story->parent() == elements_.get()) story->set_attribute("updated", stamp_);
    }

    void move_stories() {
        trevo::node target;
        if (!p_.target_story.empty()) {
            target = lookup(elements_, p_.target_story);
            if (!target)
                log("]: Failed to move stories. Couldn't find target story with id: " + p_.target_story +
                    ". Moves stories to the end of the playlist.");
        }
        move_sources(elements_, target, "story");
    }

    void move_items() {
        trevo::node story = item_story();
        if (!story) {
            log("]: Failed to move items. Couldn't find target story with id: " + p_.target_story);
            return;
        }
        trevo::node target;
        if (!p_.target_item.empty()) {
            target = lookup(story, p_.target_item);
            if (!target)
                log("]: Failed to move items. Couldn't find target item with id: " + p_.target_item +
                    ". Moves items to the end of story.");
        }
        if (story != elements_) story->set_attribute("updated", stamp_);
        move_sources(story, target, "item");
    }

    // Moves the sources before `target` (the end when null), one at a time
    // with a turn between two. Each goes right after the one moved before
    // it, which is the target's place when nothing changed meanwhile: what
    // another thread did then ends as done after the whole move (a node put
    // in before the target stays between the moved ones and the target; a
    // target removed leaves them together in its place).
    void move_sources(trevo::node const& parent, trevo::node const& target, std::string const& what) {
        std::vector<trevo::node> moved;
        for (auto const& id : p_.sources) {
            if (!moved.empty() && !turn(parent, {})) return;
            trevo::node s = lookup(parent, id);
            if (!s) {
                log("]: Failed to move " + what + ". Couldn't find source " + what + " with id: " + id);
                continue;
            }
            if (s == target) continue;
            trevo::node before = target && target->parent() == parent.get() ? target : trevo::node();
            for (auto it = moved.rbegin(); it != moved.rend(); ++it)
                if ((*it)->parent() == parent.get()) {
                    before = trevo::node((*it)->next_sibling());
                    break;
                }
            if (s != before) parent->insert_before(s, before);
            moved.push_back(s);
        }
    }

    void delete_stories() {
        bool first = true;
        for (auto const& id : p_.sources) {
            if (!std::exchange(first, false) && !turn(elements_, {})) return;
            trevo::node s = lookup(elements_, id);
            if (!s) {
                log("]: Failed to delete story. Couldn't find source story with id: " + id);
                continue;
            }
            elements_->remove_child(s);
        }
    }

    void delete_items() {
        if (p_.target_story.empty()) {
            log("]: Failed to delete items. No source target story id has been specified.");
            return;
        }
        trevo::node story = lookup(elements_, p_.target_story);
        if (!story) {
            log("]: Failed to delete items. Couldn't find target story with id: " + p_.target_story);
            return;
        }
        story->set_attribute("updated", stamp_);
        bool first = true;
        for (auto const& id : p_.sources) {
            if (!std::exchange(first, false) && !turn(story, {})) return;
            trevo::node s = lookup(story, id);
            if (!s) {
                log("]: Failed to delete item. Couldn't find source item with id: " + id);
                continue;
            }
            story->remove_child(s);
        }
    }

    void swap_stories() {
        if (p_.target_story.empty()) {
            log("]: Failed to swap stories. No target story id has been specified.");
            return;
        }
        trevo::node first = lookup(elements_, p_.target_story);
        if (!first) {
            log("]: Failed to swap stories. Couldn't find target story with id: " + p_.target_story);
            return;
        }
        if (p_.second_story.empty()) {
            log("]: Failed to swap stories. No target story id has been specified.");
            return;
        }
        trevo::node second = lookup(elements_, p_.second_story);
        if (!second) {
            log("]: Failed to swap stories. Couldn't find second target story with id: " + p_.second_story);
            return;
        }
        if (first == second) return;
        std::string const first_xml = trevo::treeutil::element_to_xml(first);
        std::string const second_xml = trevo::treeutil::element_to_xml(second);
        // Frees the second story's entry name while the first takes it.
        second->set_attribute("name", second->name() + "_");
        replace_with_xml(first, second_xml);
        replace_with_xml(second, first_xml);
    }

    trevo::node replace_with_xml(trevo::node const& target, std::string const& xml) {
        trevo::node made = trevo::treeutil::xml_to_element(doc_, xml);
        if (made && target->parent()) target->parent()->replace_child(target, made);
        return made;
    }

    trevo::document doc_;
    playlist_patch const& p_;
    bool smart_;
    std::function<bool()> pause_; // true when the lock was let go
    std::string base_;
    trevo::node playlist_, elements_;
    std::string stamp_;
    std::vector<trevo::node> copies_;
    bool copy_failed_ = false;
};

} // namespace

void apply_patch(trevo::document const& doc, std::string const& base, playlist_patch const& patch, bool smart_update,
                 lock_turn const& turn) {
    trevo::document_lock lock(doc);
    trevo::lock_turns turns(lock, edit_slice);
    kerrow::scoped_time_check check("qormos: updating rundown [" + patch.message_type + "].", 20000, local_logger());
    // A turn given by the caller is taken as one that let the lock go.
    std::function<bool()> const pause = turn ? std::function<bool()>([&] {
        turn(lock);
        return true;
    })
                                             : std::function<bool()>([&] { return turns.pause(); });
    applier(doc, patch, smart_update, pause).run(base);
}

} // namespace tollary::gateway::qormos
