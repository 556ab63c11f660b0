#include "make_runnable.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "handler_pieces/changes_below.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"

namespace tollary::schedule {

kerrow::piece_sizes runnable_pieces{};

namespace {

class runnable_work {
public:
    runnable_work(trevo::node command, std::string path, kerrow::logger_ptr logger, boost::asio::io_context& io)
        : command_(std::move(command)), path_(std::move(path)), logger_(std::move(logger)), io_(io),
          doc_(command_->get_document()), changes_(doc_) {}

    bool piece(kerrow::piece& p) {
        if (!old_ || changes_.changed()) {
            if (old_) changes_.count_restart();
            if (!begin()) return true;
        }
        std::size_t const look = std::max<std::size_t>(1, p.sizes().steps_per_look);
        bool const at_once = changes_.reads_at_once();
        for (std::size_t n = 1; next_; ++n) {
            made_->insert_before(doc_->import_node(next_), trevo::node::null);
            next_ = next_->next_sibling();
            if (!at_once && next_ && n % look == 0 && p.time_up()) return false;
        }
        // The entry as a subcommand arriving now finds it: another node
        // there now, or this one moved, is copied afresh.
        if (trevo::treeutil::get_entry(command_, path_) != old_) {
            changes_.count_restart();
            old_ = trevo::node();
            return !begin() || piece(p);
        }
        put_in_place();
        return true;
    }

private:
    // Finds the entry and checks it; false when there is nothing to do
    // (logged as the subcommand in one piece logs it).
    bool begin() {
        changes_.restart();
        made_ = trevo::node();
        next_ = trevo::node();
        old_ = trevo::treeutil::get_entry(command_, path_);
        if (!old_) {
            if (logger_->should_log(20))
                logger_->stream(20) << "The specified node does not exist: " << path_
                                    << " cannot perform upgrade/make_runnable.\n";
            return false;
        }
        if (old_->name() != "entry") return false;
        // The root element hangs below the document node, not below an
        // element: it stays what it is.
        trevo::node const parent = old_->parent();
        if (!parent || parent->type() != trevo::node_types::element_node) {
            if (logger_->should_log(30)) logger_->stream(30) << "upgrade: warn - cannot upgrade root node.\n";
            return false;
        }
        changes_.watch_below(old_);
        made_ = doc_->create_element("element");
        next_ = old_->first_child();
        return true;
    }

    void put_in_place() {
        changes_.stop();
        trevo::node const parent = old_->parent();
        trevo::node const after = old_->next_sibling();
        parent->remove_child(old_);
        for (auto const& [name, value] : old_->all_attributes()) made_->set_attribute(name, value);
        parent->insert_before(made_, after);
        trevo::treeutil::release_in_pieces(std::move(old_), doc_, io_);
    }

    trevo::node command_;
    std::string path_;
    kerrow::logger_ptr logger_;
    boost::asio::io_context& io_;
    trevo::document doc_;
    // Let go of under the document lock (the runner's hold).
    tollary::plugin::changes_below changes_;
    trevo::node old_, made_, next_;
};

} // namespace

void make_runnable_in_pieces(sequencer const& engine, trevo::node const& command, std::string path,
                             kerrow::logger_ptr logger, std::function<std::shared_ptr<void const>()> owner,
                             kerrow::pieces_end done) {
    trevo::document const doc = command->get_document();
    kerrow::pieces_of how{.what = "make_runnable of " + path,
                          .sizes = &runnable_pieces,
                          .hold = trevo::piece_lock(doc),
                          .owner = std::move(owner),
                          .logger = logger};
    auto work = std::make_shared<runnable_work>(command, std::move(path), std::move(logger), engine.asio());
    kerrow::run_in_pieces(
        engine.asio(), std::move(how), [work = std::move(work)](kerrow::piece& p) { return work->piece(p); },
        std::move(done));
}

} // namespace tollary::schedule
