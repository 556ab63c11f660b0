#include "deal_in_pieces.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "handler_pieces/changes_below.hpp"
#include "playlist_item_iterator/item_iterator.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"

namespace tollary::plugin {

kerrow::piece_sizes deal_pieces{};

namespace {

class deal_work {
public:
    explicit deal_work(std::shared_ptr<allocation_context> context)
        : context_(std::move(context)), changes_(context_->playlist()->get_document()) {
        // What the deal reads: the playlist's items, the profile's channels
        // (and the handler entries of a legacy list, in begin()).
        changes_.watch_below(context_->playlist());
        changes_.watch_below(context_->profile());
        begin();
    }

    bool piece(kerrow::piece& p) {
        if (!trevo::treeutil::is_in_main_document(context_->playlist()))
            throw std::runtime_error("the playlist left the document");
        if (!trevo::treeutil::is_in_main_document(context_->profile()))
            throw std::runtime_error("the profile left the document");
        if (changes_.changed()) {
            changes_.count_restart();
            // The profile's channels and the cursor are read again too: the
            // change may be theirs.
            context_->read_tree_again();
            begin();
        }
        std::size_t const look = std::max<std::size_t>(1, p.sizes().steps_per_look);
        bool const at_once = changes_.reads_at_once();
        std::size_t n = 1;
        for (;; ++n) {
            if (!read_one()) break;
            if (!at_once && n % look == 0 && p.time_up()) return false;
        }
        // Read to its end: dealt here, from the table alone. The write-back
        // is a piece of its own, not on top of a piece of reading (the next
        // piece looks for changes first, and one begins the reading again).
        if (!dealt_ && table_->size() != 0) {
            table_->set_cursor(cursor_);
            table_->allocate();
            dealt_ = true;
        }
        if (!at_once && n > 1) return false;
        // Nothing changed since the reading began: the deal of this instant.
        if (table_->size() == 0) return true;
        changes_.stop();
        context_->write_back(*table_);
        return true;
    }

private:
    void begin() {
        changes_.restart();
        // The legacy list's handler entries, read through their paths.
        for (auto const& [handler, path] : context_->channel_handlers())
            changes_.watch_reference(handler, context_->profile(), path);
        dealt_ = false;
        table_.emplace(context_->channels(), context_->channel_attribute(), context_->logger());
        root_ = context_->elements();
        cursor_item_ = context_->find_cursor_item();
        cursor_ = no_position;
        if (root_)
            walk_.emplace(root_, root_, context_->channel_attribute());
        else
            walk_.reset();
    }
    // False once every item is in the table.
    bool read_one() {
        if (!walk_) return false;
        trevo::node const n = walk_->next();
        if (!n || n == root_) {
            walk_.reset();
            return false;
        }
        kerrow::logger_ptr const& logger = context_->logger();
        bool const traced = logger && logger->should_log(95);
        if (traced) logger->log(95, "Adding " + trevo::treeutil::path(n) + " to allocation table\n");
        table_->add_entry(n);
        if (n == cursor_item_) {
            if (traced) logger->log(95, "Cursor found at " + trevo::treeutil::path(n) + "\n");
            cursor_ = table_->size() - 1;
        }
        return true;
    }

    std::shared_ptr<allocation_context> context_;
    // Let go of under the document lock (the runner's hold).
    changes_below changes_;
    std::optional<allocation_table> table_;
    std::optional<playlist::item_iterator> walk_;
    trevo::node root_, cursor_item_;
    channel_position cursor_ = no_position;
    bool dealt_ = false; // the table allocated, since the reading began
};

} // namespace

void deal_in_pieces(schedule::sequencer const& engine, std::shared_ptr<allocation_context> context,
                    std::function<std::shared_ptr<void const>()> owner, schedule::phase_end end) {
    trevo::document const doc = context->playlist()->get_document();
    kerrow::pieces_of how{.what = "channel deal of " + trevo::treeutil::path(context->playlist()),
                          .sizes = &deal_pieces,
                          .hold = trevo::piece_lock(doc),
                          .owner = std::move(owner),
                          .logger = context->logger()};
    auto work = std::make_shared<deal_work>(std::move(context));
    kerrow::run_in_pieces(
        engine.asio(), std::move(how), [work = std::move(work)](kerrow::piece& p) { return work->piece(p); },
        [end = std::move(end)](std::exception_ptr const& error) { end(error); });
}

} // namespace tollary::plugin
