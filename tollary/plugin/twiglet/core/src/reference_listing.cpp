#include "twiglet/reference_listing.hpp"

#include <ios>
#include <ostream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trevo/document_lock.hpp"
#include "trevo/listener.hpp"
#include "trevo/treeutil/detached_label.hpp"
#include "trevo/treeutil/paths.hpp"
#include "twiglet/command_pieces.hpp"

namespace tollary::plugin::parlex {

namespace {

// A step below `base`, as path() joins them: no doubled "/" at the root.
void append_step(std::string& base, std::string const& step) {
    if (base != "/") base += '/';
    base += step;
}

} // namespace

// Where each node that changed place or name since the command was read
// stood then, for the nodes a line still to be made can need: its first
// change is noted, with the path and entry name it had before it. A node
// not noted has the parent and name it had then, or no line to be made
// depends on it, so the path of then of a node still to be listed is the
// live steps up to the first noted node (or to a top, whose path has not
// changed) and that node's path of then.
//
// A change is noted only when a node still to be listed stands at or below
// the changed node with no noted node between (a walk of at most
// walk_at_most nodes; a larger subtree is taken to hold one): another
// hand's insertions, renames and removals of nodes nothing listed depends
// on keep nothing. What is noted counts against the connection's queue
// bound (reference_listing::hold).
class reference_listing::place_journal final : public trevo::read_only_listener {
public:
    place_journal(reference_listing& listing, trevo::document doc) : listing_(listing), doc_(std::move(doc)) {
        doc_->add_document_listener(this);
    }
    ~place_journal() override { doc_->remove_document_listener(this); }
    place_journal(place_journal const&) = delete;
    place_journal& operator=(place_journal const&) = delete;

    std::string path_of(trevo::node_impl const* n) const {
        std::vector<trevo::node_impl const*> below;
        std::string out;
        for (trevo::node_impl const* x = n;;) {
            if (auto const noted = then_.find(x); noted != then_.end()) {
                out = noted->second.path;
                break;
            }
            trevo::node_impl const* const up = x->parent();
            if (!up || up->type() == trevo::node_types::document_node) {
                out = trevo::treeutil::path(trevo::const_node(x));
                break;
            }
            below.push_back(x);
            x = up;
        }
        for (auto step = below.rbegin(); step != below.rend(); ++step) append_step(out, (*step)->get_entry_name());
        return out;
    }

    std::string const& entry_name_of(trevo::node_impl const* n) const {
        auto const noted = then_.find(n);
        return noted == then_.end() ? n->get_entry_name() : noted->second.entry_name;
    }

    void child_inserted(trevo::node const&, trevo::node const& child) override { placed(child); }
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const&) override {
        if (child) note(child, parent.get(), child->get_entry_name());
    }
    void child_replaced(trevo::node const& parent, trevo::node const& old_child, trevo::node const& new_child,
                        trevo::node const&) override {
        if (old_child) note(old_child, parent.get(), old_child->get_entry_name());
        placed(new_child);
    }
    void child_moved(trevo::node const&, trevo::node const& child, trevo::node const& old_parent,
                     std::string const& old_entry_name, trevo::node const&) override {
        if (child) note(child, old_parent.get(), old_entry_name);
    }
    void child_moved_away(trevo::node const&, trevo::node const& child, trevo::node const& old_parent,
                          std::string const& old_entry_name, trevo::node const&) override {
        if (child) note(child, old_parent.get(), old_entry_name);
    }
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const&) override {
        // A rename says the entry name it had.
        if (n && name == "name") note(n, n->parent(), old_value);
    }

private:
    struct then {
        std::string path;
        std::string entry_name;
    };
    // What one noted change is counted as besides its two texts (the map's
    // node, its key and the strings themselves).
    static constexpr std::size_t noted_overhead = 128;

    // Placed in a tree from nowhere: it was the top of a detached subtree
    // (a node made since is never listed, and nothing listed lies below it
    // unless it was moved there since, and noted then).
    void placed(trevo::node const& n) {
        if (n) note(n, nullptr, n->get_entry_name());
    }

    // Whether a node still to be listed stands at or below `top` with no
    // noted node between them.
    bool wanted(twiglet_sender::reference_map const& refs, trevo::node_impl const* top) const {
        std::vector<trevo::node_impl const*> pending{top};
        for (std::size_t seen = 0; !pending.empty();) {
            trevo::node_impl const* const x = pending.back();
            pending.pop_back();
            if (++seen > walk_at_most) return true;
            // Paths below a noted node are made from its note.
            if (x != top && then_.contains(x)) continue;
            if (listing_.still_to_list(refs, twiglet_sender::reference_text(x))) return true;
            if (x->type() == trevo::node_types::text_node) continue;
            for (trevo::node_impl const* c = x->first_child(); c; c = c->next_sibling()) {
                // An element of many children: no walk of them all.
                if (seen + pending.size() >= walk_at_most) return true;
                pending.push_back(c);
            }
        }
        return false;
    }

    void note(trevo::node const& n, trevo::node_impl const* old_parent, std::string const& old_name) {
        // Keys are compared, never followed: a node gone since keeps its
        // entry, which no live node shares while this listens.
        if (then_.contains(n.get()) || !listing_.to_be_written()) return;
        // The connection's sender lets go of its listings (under this lock)
        // before it goes.
        auto const sender = listing_.sender_.lock();
        if (!sender || !wanted(sender->references(), n.get())) return;
        std::string p;
        if (!old_parent) {
            if (n->type() == trevo::node_types::text_node) {
                p = "/#FREE/#TEXT";
            } else {
                p = trevo::treeutil::detached_label(n);
                append_step(p, old_name.empty() ? n->name() : old_name);
            }
        } else if (old_parent->type() == trevo::node_types::document_node) {
            p = "/";
        } else {
            p = path_of(old_parent);
            append_step(p, old_name);
        }
        // Past the connection's bound the listing is never written: nothing
        // more is kept.
        if (!listing_.hold(*sender, noted_overhead + p.size() + old_name.size())) return;
        then_.emplace(n.get(), then{std::move(p), old_name});
    }

    reference_listing& listing_;
    trevo::document doc_;
    std::unordered_map<trevo::node_impl const*, then> then_;
};

reference_listing::reference_listing(std::shared_ptr<twiglet_sender> const& sender, trevo::document doc,
                                     request what)
    : sender_(sender), doc_(std::move(doc)), what_(what), journal_(std::make_unique<place_journal>(*this, doc_)) {
    sender->add_listing(this);
}

// A listing is a reply queued on its connection, let go of with it, on the
// engine's loop or a thread of the connection's, never on one under a
// lock_wait_stop (a gateway actor's, the MOS releaser): the wait for the
// lock is never given up there, so this never throws. The sender lists it
// by its address until it is taken off here.
reference_listing::~reference_listing() {
    if (over_) return;
    trevo::document_lock lock(doc_);
    finish();
}

void reference_listing::finish() noexcept {
    if (over_) return;
    abandon();
    if (auto const sender = sender_.lock()) sender->remove_listing(this);
}

void reference_listing::abandon() noexcept {
    if (over_) return;
    over_ = true;
    journal_.reset();
    made_.clear();
    if (held_ == 0) return;
    if (auto const sender = sender_.lock()) sender->uncount_held(held_);
    held_ = 0;
}

trevo::listener& reference_listing::journal() noexcept { return *journal_; }

bool reference_listing::still_to_list(twiglet_sender::reference_map const& refs, std::string const& text) const {
    return listed_after(text) && !made_.contains(text) && refs.contains(text);
}

bool reference_listing::hold(twiglet_sender& sender, std::size_t bytes) {
    if (lost_) return false;
    if (!sender.count_held(bytes)) {
        // The queue is dropped with the connection: this is never written.
        lost_ = true;
        return false;
    }
    held_ += bytes;
    return true;
}

void reference_listing::let_go(std::size_t bytes) noexcept {
    held_ -= bytes;
    if (auto const sender = sender_.lock()) sender->uncount_held(bytes);
}

std::size_t reference_listing::made_bytes(std::string const& text, std::optional<std::string> const& line) noexcept {
    return made_overhead + text.size() + (line ? line->size() : 0);
}

std::optional<std::string> reference_listing::line_of(std::string const& text, twiglet_sender::reference_entry& entry) {
    trevo::node_impl const* const n = entry.node.get();
    std::string path = journal_->path_of(n);
    bool const chosen = what_ == request::all ||
                        (path.starts_with("/#FREE[") && (what_ == request::detached || entry.node->use_count() == 1));
    if (!chosen) return std::nullopt;
    // The mention the line counts, as the command counted it when read.
    twiglet_sender::count_mention(entry);
    line_.start("*")(text)(std::to_string(entry.count))(journal_->entry_name_of(n))(path);
    return std::move(line_).text();
}

void reference_listing::before_change(twiglet_sender::reference_map& refs, std::string const& text) {
    if (over_ || lost_ || !listed_after(text) || made_.contains(text)) return;
    auto const live = refs.find(text);
    // One made since the command is not listed.
    std::optional<std::string> line = live == refs.end() ? std::nullopt : line_of(text, live->second);
    auto const sender = sender_.lock();
    if (sender && hold(*sender, made_bytes(text, line))) made_.emplace(text, std::move(line));
}

void reference_listing::list_into(std::string& text, piece_output* out) {
    auto const sender = sender_.lock();
    if (!sender) throw std::ios_base::failure("the connection's sender is gone");
    trevo::document_lock lock(doc_);
    // What it kept passed the connection's bound: the connection is being
    // dropped, and what the listing lost must not go out as lines.
    if (lost_) throw std::ios_base::failure("the listing passed the connection's queue bound");
    twiglet_sender::reference_map& refs = sender->references();
    while (!over_) {
        auto const live = started_ ? refs.upper_bound(cursor_) : refs.begin();
        auto const early = made_.begin();
        if (live == refs.end() && early == made_.end()) {
            finish();
            break;
        }
        std::optional<std::string> line;
        if (early == made_.end() || (live != refs.end() && live->first < early->first)) {
            // This listing's mention alone: for the listings read after it,
            // it was counted before their command (each is written after
            // this one).
            line = line_of(live->first, live->second);
            cursor_ = live->first;
        } else {
            line = std::move(early->second);
            let_go(made_bytes(early->first, line));
            cursor_ = early->first;
            made_.erase(early);
        }
        started_ = true;
        if (line) {
            text += *line;
            text += "\r\n";
        }
        if (out && out->due(text.size())) break;
    }
    if (out && !over_ && command_pieces.between) command_pieces.between();
}

void reference_listing::write(std::ostream& out) {
    std::string text;
    list_into(text, nullptr);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void reference_listing::write_pieces(std::string& text, piece_output& out) {
    while (!over_) {
        list_into(text, &out);
        // Off the lock: the loop serves its other work meanwhile.
        if (!over_) out.deliver(text);
    }
}

} // namespace tollary::plugin::parlex
