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
// stood then: its first change is noted, with the path and entry name it
// had before it. A node not noted has the parent and name it had then, so
// a path of then is the live steps up to the first noted node (or to a
// top, whose path has not changed) and that node's path of then.
class reference_listing::place_journal final : public trevo::read_only_listener {
public:
    explicit place_journal(trevo::document doc) : doc_(std::move(doc)) { doc_->add_document_listener(this); }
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

    // Placed in a tree from nowhere: it was the top of a detached subtree
    // (a node made since is never listed, and nothing listed lies below it).
    void placed(trevo::node const& n) {
        if (n) note(n, nullptr, n->get_entry_name());
    }

    void note(trevo::node const& n, trevo::node_impl const* old_parent, std::string const& old_name) {
        // Keys are compared, never followed: a node gone since keeps its
        // entry, which no live node shares while this listens.
        if (then_.contains(n.get())) return;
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
        then_.emplace(n.get(), then{std::move(p), old_name});
    }

    trevo::document doc_;
    std::unordered_map<trevo::node_impl const*, then> then_;
};

reference_listing::reference_listing(std::shared_ptr<twiglet_sender> const& sender, trevo::document doc,
                                     request what)
    : sender_(sender), doc_(std::move(doc)), what_(what), journal_(std::make_unique<place_journal>(doc_)) {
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
    over_ = true;
    journal_.reset();
    made_.clear();
    if (auto const sender = sender_.lock()) sender->remove_listing(this);
}

void reference_listing::abandon() noexcept {
    if (over_) return;
    over_ = true;
    journal_.reset();
    made_.clear();
}

trevo::listener& reference_listing::journal() noexcept { return *journal_; }

void reference_listing::before_change(twiglet_sender::reference_map& refs, std::string const& text) {
    if (over_ || !listed_after(text) || made_.contains(text)) return;
    auto const live = refs.find(text);
    if (live == refs.end()) {
        made_.emplace(text, std::nullopt); // made since the command: not listed
        return;
    }
    twiglet_sender::reference_entry& entry = live->second;
    trevo::node_impl const* const n = entry.node.get();
    std::string path = journal_->path_of(n);
    bool const chosen = what_ == request::all ||
                        (path.starts_with("/#FREE[") && (what_ == request::detached || entry.node->use_count() == 1));
    if (!chosen) {
        made_.emplace(text, std::nullopt);
        return;
    }
    // The mention the line counts, as the command counted it when read.
    twiglet_sender::count_mention(entry);
    line_.start("*")(text)(std::to_string(entry.count))(journal_->entry_name_of(n))(path);
    made_.emplace(text, std::move(line_).text());
}

void reference_listing::list_into(std::string& text, piece_output* out) {
    auto const sender = sender_.lock();
    if (!sender) throw std::ios_base::failure("the connection's sender is gone");
    trevo::document_lock lock(doc_);
    twiglet_sender::reference_map& refs = sender->references();
    while (!over_) {
        auto const live = started_ ? refs.upper_bound(cursor_) : refs.begin();
        auto const early = made_.begin();
        if (live == refs.end() && early == made_.end()) {
            finish();
            break;
        }
        bool const from_live = early == made_.end() || (live != refs.end() && live->first < early->first);
        std::string key = from_live ? live->first : early->first;
        // This listing's mention alone: for the listings read after it, it
        // was counted before their command (each is written after this one).
        if (from_live) before_change(refs, key);
        auto const made = made_.find(key);
        if (made == made_.end()) break; // let go of on the way
        if (made->second) {
            text += *made->second;
            text += "\r\n";
        }
        made_.erase(made);
        cursor_ = std::move(key);
        started_ = true;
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
