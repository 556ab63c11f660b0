#include "qormos/patch.hpp"

#include <mutex>
#include <unordered_map>

#include "element_library/element_builder.hpp"
#include "kerrow/log/scoped_time_check.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"
#include "qormos/playlist.hpp"
#include "trevo/document_lock.hpp"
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

class applier {
public:
    applier(trevo::document doc, playlist_patch const& p, bool smart) : doc_(std::move(doc)), p_(p), smart_(smart) {}

    void run(std::string const& base) {
        trevo::node dir = trevo::treeutil::get_entry(doc_.as_node(), base);
        trevo::node playlist = p_.rundown_name.empty() ? trevo::node() : child_of(dir, p_.rundown_name);
        elements_ = child_of(playlist, "elements");
        if (!elements_) {
            log("]: Failed to find rundown with id: " + p_.rundown_name);
            return;
        }
        playlist->set_attribute("updated", "");
        stamp_ = trevo::treeutil::acquire_updated(playlist);
        bool const story_level = p_.kind.level == level::level_story;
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

    // The story of an item patch; the empty id of inserts and moves names
    // "elements" itself.
    trevo::node item_story() const {
        if (p_.target_story.empty() &&
            (p_.kind.operation == op::op_insert || p_.kind.operation == op::op_move))
            return elements_;
        return lookup(elements_, p_.target_story);
    }

    void insert_stories() {
        trevo::node target;
        if (!p_.target_story.empty()) {
            target = lookup(elements_, p_.target_story);
            if (!target)
                log("]: Failed to insert stories. Couldn't find target story with id: " + p_.target_story +
                    ". Source stories will be put at the end of the playlist.");
        }
        for (trevo::node s = p_.content ? trevo::node(p_.content->first_child()) : trevo::node(); s;
             s = s->next_sibling()) {
            trevo::node copy = doc_->import_node(s);
            if (!copy) {
                log("]: Failed to insert story. XML string for the source element was empty.");
                return;
            }
            copy->set_attribute("updated", stamp_);
            stamp_updated(copy, stamp_);
            elements_->insert_before(copy, target);
        }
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
        for (trevo::node s = p_.content ? trevo::node(p_.content->first_child()) : trevo::node(); s;
             s = s->next_sibling()) {
            trevo::node copy = doc_->import_node(s);
            if (!copy) {
                log("]: Failed to insert item. XML string for the source element was empty.");
                return;
            }
            copy->set_attribute("updated", stamp_);
            story->insert_before(copy, target);
        }
    }

    // Replaces the target below `work` by the patch's content, last first;
    // false when an import failed.
    bool place(trevo::node const& work, trevo::node target, bool recursive, char const* what) {
        std::vector<trevo::node> sources;
        for (trevo::node s = p_.content ? trevo::node(p_.content->first_child()) : trevo::node(); s;
             s = s->next_sibling())
            sources.push_back(s);
        for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
            trevo::node copy = doc_->import_node(*it);
            if (!copy) {
                log(std::string("]: Failed to replace ") + what + ". XML string for the source element was empty.");
                return false;
            }
            copy->set_attribute("updated", stamp_);
            if (recursive) stamp_updated(copy, stamp_);
            if (it == sources.rbegin())
                work->replace_child(target, copy);
            else
                work->insert_before(copy, target);
            target = copy;
        }
        return true;
    }

    void replace_stories() {
        trevo::node work = smart_ ? doc_->import_node(elements_) : elements_;
        trevo::node target = lookup(work, p_.target_story);
        if (!target) {
            log("]: Failed to replace story. Couldn't find target story with id: " + p_.target_story);
            return;
        }
        if (!place(work, target, true, "story")) return;
        if (smart_) trevo::smart_replace(elements_, work);
    }

    void replace_items() {
        trevo::node story = lookup(elements_, p_.target_story);
        if (!story) {
            log("]: Failed to replace item. Couldn't find target story with id: " + p_.target_story);
            return;
        }
        trevo::node work = smart_ ? doc_->import_node(story) : story;
        trevo::node target = lookup(work, p_.target_item);
        if (!target) {
            log("]: Failed to replace item. Couldn't find target item with id: " + p_.target_item);
            return;
        }
        if (!place(work, target, false, "item")) return;
        if (smart_) trevo::smart_replace(story, work);
        story->set_attribute("updated", stamp_);
    }

    void move_stories() {
        trevo::node target;
        if (!p_.target_story.empty()) {
            target = lookup(elements_, p_.target_story);
            if (!target)
                log("]: Failed to move stories. Couldn't find target story with id: " + p_.target_story +
                    ". Moves stories to the end of the playlist.");
        }
        for (auto const& id : p_.sources) {
            trevo::node s = lookup(elements_, id);
            if (!s) {
                log("]: Failed to move story. Couldn't find source story with id: " + id);
                continue;
            }
            if (s != target) elements_->insert_before(s, target);
        }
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
        for (auto const& id : p_.sources) {
            trevo::node s = lookup(story, id);
            if (!s) {
                log("]: Failed to move item. Couldn't find source item with id: " + id);
                continue;
            }
            if (s != target) story->insert_before(s, target);
        }
    }

    void delete_stories() {
        for (auto const& id : p_.sources) {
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
        for (auto const& id : p_.sources) {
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
    trevo::node elements_;
    std::string stamp_;
};

} // namespace

void apply_patch(trevo::document const& doc, std::string const& base, playlist_patch const& patch,
                 bool smart_update) {
    trevo::document_lock lock(doc);
    kerrow::scoped_time_check check("qormos: updating rundown [" + patch.message_type + "].", 20000, local_logger());
    applier(doc, patch, smart_update).run(base);
}

} // namespace tollary::gateway::qormos
