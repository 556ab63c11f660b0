/*
 * Turns one item's arguments into the inputs of a channel deal and, once the table has dealt,
 * stores the outcome in the playlist. The constructor resolves playlist and profile first, because
 * the cursor path is looked up from the playlist and the channels are read from the profile; it
 * stops at the first argument it cannot use, which leaves the channel list empty. The deal then
 * asks for the cursor item, has the channels and cursor read again whenever the document changed
 * under it, and calls the write-back last. Until that last step the tree is only read.
 */
#include "allocation_context.hpp"

#include <string_view>
#include <utility>

#include "kerrow/xml/escape.hpp"
#include "playlist_item_iterator/item_iterator.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

// An argument path from the item's element; an empty text names nothing
// (the element itself is never a playlist or profile).
trevo::node resolve(schedule::item const& i, std::string const& path) {
    if (path.empty() || !i.element()) return trevo::node();
    return tu::get_entry(i.element(), path);
}

// A stored attribute read without a copy (the write-back reads two of each
// item); "name" and a name the tree stores escaped go through
// get_attribute.
class attribute_reader {
public:
    explicit attribute_reader(std::string name)
        : name_(std::move(name)), plain_(name_ != "name" && kerrow::is_valid_xml_name(name_)) {}
    // In the stored range a missing attribute compares as the empty text, so asking for "" is true
    // both for an item without the attribute and for one that holds it empty.
    bool holds(trevo::node const& n, std::string_view value) const {
        if (!plain_) return n->get_attribute(name_) == value;
        trevo::attribute_map const& stored = n->plain_attribute_range();
        auto const it = stored.find(name_);
        return (it == stored.end() ? std::string_view() : std::string_view(it->second)) == value;
    }

private:
    std::string name_;
    bool plain_;
};

// Exactly these two spellings count: an entry with "TRUE", "1" or no such attribute offers no
// channel.
bool marked_for_allocation(trevo::node_impl const* n) {
    std::string const allocate = n->get_attribute("allocate");
    return allocate == "true" || allocate == "True";
}

} // namespace

allocation_context::allocation_context(schedule::item const& i, kerrow::logger_ptr const& logger)
    : logger_(logger ? logger->create_sublogger("args", -1) : nullptr) {
    std::string const playlist_text = schedule::get_string(i, "playlist");
    playlist_ = resolve(i, playlist_text);
    if (!playlist_) {
        log(20, "Invalid playlist path given : " + playlist_text + "\n");
        return;
    }
    std::string const profile_text = schedule::get_string(i, "profile");
    profile_ = resolve(i, profile_text);
    if (!profile_) {
        log(20, "Invalid profile path given : " + profile_text + "\n");
        return;
    }
    cursor_text_ = schedule::get_string(i, "cursor");
    std::string const& cursor_text = cursor_text_;
    cursor_ = resolve_cursor(cursor_text);
    channel_type_ = schedule::get_string(i, "channel_type");
    channel_attribute_ = schedule::get_string(i, "channel_attribute");
    // The type is needed even where execution groups supply the channels, since it also stands in
    // for a missing attribute name. Leaving here skips the channel list, so the deal finds nothing
    // to hand out.
    if (channel_type_.empty()) {
        log(20, "No handler_type argument given\n");
        return;
    }
    if (channel_attribute_.empty()) {
        log(95, "Channel attribute defaults to handler type: '" + channel_type_ + "'.\n");
        channel_attribute_ = channel_type_;
    }
    if (logger_ && logger_->should_log(95))
        logger_->write(95, "Context values:\n\tplaylist     : " + playlist_text + "\n\tprofile      : " + profile_text +
                               "\n\tcursor       : " + cursor_text + "\n\thandler_type : " + channel_type_ +
                               "\n\tchannel attribute : " + channel_attribute_ + "\n");
    build_channel_list();
}

// Replaces both lists whole, so it can run again on a changed tree. Document order becomes the
// order in which channels are dealt. An `execution_groups` child wins by being there: if none of
// its groups is marked, the list stays empty and the legacy `handlers` are not looked at.
void allocation_context::build_channel_list() {
    std::vector<std::string> channels;
    channel_handlers_.clear();
    if (trevo::node const groups = tu::find_child_element(profile_, "execution_groups")) {
        for (trevo::node_impl* c = groups->first_child(); c; c = c->next_sibling()) {
            if (c->type() != trevo::node_types::element_node || !marked_for_allocation(c)) continue;
            std::string const name = c->get_entry_name();
            channels.push_back(name);
            log(95, "Execution group [" + name + "] = " + tu::path(trevo::node(c)) + ".\n");
        }
    } else if (trevo::node const handlers = tu::find_child_element(profile_, "handlers")) {
        for (trevo::node_impl* c = handlers->first_child(); c; c = c->next_sibling()) {
            if (c->type() != trevo::node_types::element_node || !marked_for_allocation(c)) continue;
            std::string const target_path = "/scheduler/" + tu::simple_flatten(trevo::node(c));
            trevo::node const target = tu::get_entry(profile_, target_path);
            // Recorded before the target and its type are checked, because the deal watches each
            // of these references: a path that names nothing yet, or a handler of another type,
            // may later add a channel, and the reading must then begin again.
            channel_handlers_.emplace_back(target, target_path);
            if (!target) continue;
            std::string const type = target->get_attribute("type");
            if (type != channel_type_) continue;
            std::string const name = c->get_entry_name();
            channels.push_back(name);
            log(95, "Handler [" + name + "] = " + target_path + ", type = " + type + "\n");
        }
    } else {
        log(20, "Invalid profile: '" + tu::path(profile_) +
                    "'. Missing <exection_groups> node and legacy <handlers> node. \n");
    }
    channels_ = std::move(channels);
}

// Playlist and profile stay the nodes resolved at construction; only what was read below them is
// renewed. The cursor goes through its stored path again, as the node found earlier may have been
// moved or removed.
void allocation_context::read_tree_again() {
    build_channel_list();
    cursor_ = resolve_cursor(cursor_text_);
}

// An empty path falls back to `elements` quietly, an unusable one after a log entry, so a bad
// cursor does not stop the deal. The result is null when the playlist has no `elements` child.
trevo::node allocation_context::resolve_cursor(std::string const& text) {
    if (!text.empty()) {
        trevo::node const n = tu::get_entry(playlist_, text);
        if (n && tu::is_ancestor(n, playlist_)) return n;
        log(20, "Invalid path given for cursor\n");
    }
    log(95, "Setting cursor to playlist top\n");
    return elements();
}

trevo::node allocation_context::elements() const { return tu::find_child_element(playlist_, "elements"); }

// A cursor on a container is moved on to the item the iterator gives next. With a null result no
// item read matches the cursor, the table's cursor stays at no_position and the deal starts from
// the first entry.
trevo::node allocation_context::find_cursor_item() const {
    trevo::node const root = elements();
    // The walk must start inside "elements": from elsewhere it would climb
    // out of the playlist.
    if (!root || !cursor_ || !tu::is_parent_of(root, cursor_)) return trevo::node();
    playlist::item_iterator it(cursor_, root, channel_attribute_);
    if (it.is_leaf(cursor_)) return cursor_;
    return it.next();
}

void allocation_context::write_back(allocation_table const& table) const {
    static std::string const none, unassigned = "unassigned", conflict = "conflict", assigned = "assigned";
    attribute_reader const channel(channel_attribute_), channel_status("channel_status"), item_status("item_status");
    // Points into the table's own strings, which do not change during the loop, so no channel name
    // is copied.
    std::string const* previous = &none;
    for (std::size_t k = 0; k < table.size(); ++k) {
        allocation_entry const& e = table.entry(k);
        trevo::node const& n = e.item;
        std::string const& v = e.assigned_channel;
        // Each item is compared with the one before it only, so the second of a pair carries the
        // conflict: channels A, A, B give assigned, conflict, assigned. "*" is tested first, so
        // two undealt neighbours are both unassigned.
        std::string const& status = v == "*" ? unassigned : v == *previous ? conflict : assigned;
        // Taken before the store below, after which the attribute would equal the dealt channel.
        // The answer is needed again further down: `item_status` is emptied only for an item whose
        // channel changed, so a repeated deal with the same outcome writes nothing.
        bool const moved = !channel.holds(n, v);
        if (moved) n->set_attribute(channel_attribute_, v);
        if (!channel_status.holds(n, status)) n->set_attribute("channel_status", status);
        // Most items have none: looked at as the others are, not through a
        // store that would find nothing to do.
        if (moved && !item_status.holds(n, "")) n->set_attribute("item_status", "");
        previous = &v;
    }
}

void allocation_context::log(int level, std::string const& text) const {
    if (logger_) logger_->log(level, text);
}

} // namespace tollary::plugin
