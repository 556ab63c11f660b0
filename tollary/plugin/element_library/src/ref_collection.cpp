/*
 * Lets one collection stand for others. A ref_collection forwards calls to the collection named by
 * its target node's text and resolves that text again when the tree reports a change; where this
 * fails, a non_existed_collection takes the place, so inner_ is always set. A multi_collection
 * joins several collections: additions and updates go to the primary, removals to all of them, and
 * lookups take the first one that has the id. Long searches and preparations run in steps up to a
 * deadline and share ownership of the collections they work on.
 */
#include "element_library/ref_collection.hpp"

#include <iterator>

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::element_collection_ns::detail {

namespace {

void log_line(kerrow::logger_base* logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

// Stands in for a referenced collection that is not there: logs on every
// use and answers empty, or raises where an answer cannot be empty.
class non_existed_collection : public element_collection {
public:
    // The parameter is moved into path_ first, so the message is built from the member. This
    // relies on path_ being declared before message_.
    non_existed_collection(std::string path, std::shared_ptr<kerrow::logger_base> logger)
        : path_(std::move(path)),
          message_("Referenced collection at path \"" + path_ + "\" does not existed.\n"),
          logger_(std::move(logger)) {}

    std::vector<std::string> get_ids() override {
        warn();
        return {};
    }
    void add_element(std::shared_ptr<generic_element>) override { warn(); }
    void update_element(std::shared_ptr<generic_element>, std::shared_ptr<generic_element>) override { warn(); }
    void remove_element(std::string const&) override { warn(); }
    std::vector<std::shared_ptr<generic_element>> get_elements() override {
        warn();
        throw element_collection_not_found(message_);
    }
    std::string get_collection_type() override {
        warn();
        return {};
    }
    std::string get_updated() override {
        warn();
        return {};
    }
    void reset_iteration() override { warn(); }
    trevo::node get_node() override {
        warn();
        return trevo::node();
    }
    std::shared_ptr<generic_element> find_element(std::string const&) override {
        warn();
        return nullptr;
    }
    std::shared_ptr<generic_element> find_next_element(std::string const&) override {
        warn();
        throw element_collection_not_found(message_);
    }

private:
    void warn() const { log_line(logger_.get(), 20, message_); }

    std::string path_;
    std::string message_;
    std::shared_ptr<kerrow::logger_base> logger_;
};

} // namespace

ref_collection::ref_collection(trevo::node target, collection_factory factory,
                               std::shared_ptr<kerrow::logger_base> logger)
    : target_(std::move(target)), factory_(std::move(factory)), logger_(std::move(logger)) {
    std::string const path = target_ ? trevo::treeutil::simple_flatten(target_) : std::string();
    if (target_) {
        // Resolved before the listener is registered: if this throws, the destructor will not run,
        // and the node would otherwise keep a pointer to an object that was never finished.
        update_reference(path);
        target_->add_child_listener(this);
    } else {
        log_line(logger_.get(), 20, "Failed to create ref_collection. Collection path does not exist\n");
        inner_ = std::make_shared<non_existed_collection>(path, logger_);
    }
}

ref_collection::~ref_collection() {
    // The node was given a raw pointer to this object and may outlive it.
    if (target_) target_->remove_child_listener(this);
}

void ref_collection::update_reference(std::string const& path) {
    // An empty path is settled before the tree or the factory is asked, and is logged at 50 where
    // other failures use 20.
    if (path.empty()) {
        log_line(logger_.get(), 50, "Update ref_collection to refer to empty path.\n");
        inner_ = std::make_shared<non_existed_collection>(path, logger_);
        return;
    }
    try {
        trevo::node const n = trevo::treeutil::get_entry(target_->get_document().as_node(), path);
        // Built into a local first: an exception not caught below leaves the former inner_ in
        // place.
        std::shared_ptr<element_collection> built = factory_(n);
        // A factory that gives nothing leaves no collection to answer.
        inner_ = built ? std::move(built) : std::make_shared<non_existed_collection>(path, logger_);
    } catch (element_collection_error const& e) {
        log_line(logger_.get(), 20, "Failed to update ref_collection to \"" + path + "\". " + e.what() + "\n");
        inner_ = std::make_shared<non_existed_collection>(path, logger_);
    }
}

std::vector<std::string> ref_collection::get_ids() { return inner_->get_ids(); }

namespace {

// A search that keeps the collection it searches: a tree change between
// two parts may replace a reference's inner collection.
class holding_id_search final : public id_search {
public:
    explicit holding_id_search(std::shared_ptr<element_collection> held)
        : held_(std::move(held)), search_(held_->search_ids()) {}
    bool step(std::chrono::steady_clock::time_point deadline) override { return search_->step(deadline); }
    std::vector<std::string> take() override { return search_->take(); }

private:
    // Must stay declared before search_: the search is made from held_, and members are destroyed
    // in reverse order, so the search goes before its collection is released.
    std::shared_ptr<element_collection> held_;
    std::unique_ptr<id_search> search_;
};

// The collections' searches one after the other.
class chained_id_search final : public id_search {
public:
    explicit chained_id_search(std::vector<std::shared_ptr<element_collection>> collections)
        : collections_(std::move(collections)) {}
    // Returns true once every collection has been searched. The deadline is looked at only after a
    // search has finished, so even a late call makes progress: with three collections, a deadline
    // already past and searches that need one step each, next_ goes 1, 2, 3 over three calls and
    // the third returns true.
    bool step(std::chrono::steady_clock::time_point deadline) override {
        while (next_ < collections_.size()) {
            // Made only when its turn comes, so a ref_collection in the list is searched through
            // the inner collection it has at that moment.
            if (!search_) search_ = std::make_unique<holding_id_search>(collections_[next_]);
            // The unfinished search is kept in search_, and the next call goes on with it.
            if (!search_->step(deadline)) return false;
            std::vector<std::string> part = search_->take();
            ids_.insert(ids_.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
            search_.reset();
            ++next_;
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
        return next_ == collections_.size();
    }
    // Moves the list out, so it is to be taken once, after step has returned true. The ids stand
    // in collection order as gathered, without the unique_ids pass that get_ids makes.
    std::vector<std::string> take() override { return std::move(ids_); }

private:
    std::vector<std::shared_ptr<element_collection>> collections_;
    std::size_t next_ = 0;
    std::unique_ptr<id_search> search_;
    std::vector<std::string> ids_;
};

} // namespace

// Bound to the present inner_: a reference updated during the search does not redirect it.
std::unique_ptr<id_search> ref_collection::search_ids() { return std::make_unique<holding_id_search>(inner_); }

namespace {
// Keeps the collection it readies, as holding_id_search does.
class holding_preparation final : public find_preparation {
public:
    explicit holding_preparation(std::shared_ptr<element_collection> held)
        : held_(std::move(held)), preparation_(held_->prepare_finds()) {}
    bool step(std::chrono::steady_clock::time_point deadline) override { return preparation_->step(deadline); }
    void let_go_on(boost::asio::io_context& io) override { preparation_->let_go_on(io); }

private:
    std::shared_ptr<element_collection> held_;
    std::unique_ptr<find_preparation> preparation_;
};
} // namespace

std::unique_ptr<find_preparation> ref_collection::prepare_finds() {
    return std::make_unique<holding_preparation>(inner_);
}

namespace {
// The collections' preparations one after the other.
class chained_preparation final : public find_preparation {
public:
    explicit chained_preparation(std::vector<std::shared_ptr<element_collection>> collections)
        : collections_(std::move(collections)) {}
    // Works through the list as chained_id_search::step does, with nothing to gather between
    // collections.
    bool step(std::chrono::steady_clock::time_point deadline) override {
        while (next_ < collections_.size()) {
            if (!preparation_) {
                preparation_ = std::make_unique<holding_preparation>(collections_[next_]);
                // let_go_on may have been called before this preparation existed, so the
                // remembered context is passed on here.
                if (io_) preparation_->let_go_on(*io_);
            }
            if (!preparation_->step(deadline)) return false;
            preparation_.reset();
            ++next_;
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
        return next_ == collections_.size();
    }
    // Serves the preparation now running and, through io_, those made later. Only the address is
    // kept, so the context must outlive the remaining steps.
    void let_go_on(boost::asio::io_context& io) override {
        io_ = &io;
        if (preparation_) preparation_->let_go_on(io);
    }

private:
    std::vector<std::shared_ptr<element_collection>> collections_;
    std::size_t next_ = 0;
    std::unique_ptr<find_preparation> preparation_;
    boost::asio::io_context* io_ = nullptr;
};
} // namespace
void ref_collection::add_element(std::shared_ptr<generic_element> e) { inner_->add_element(std::move(e)); }
void ref_collection::update_element(std::shared_ptr<generic_element> target, std::shared_ptr<generic_element> source) {
    inner_->update_element(std::move(target), std::move(source));
}
void ref_collection::remove_element(std::string const& id) { inner_->remove_element(id); }
std::vector<std::shared_ptr<generic_element>> ref_collection::get_elements() { return inner_->get_elements(); }
std::string ref_collection::get_collection_type() { return inner_->get_collection_type(); }
std::string ref_collection::get_updated() { return inner_->get_updated(); }
void ref_collection::reset_iteration() { inner_->reset_iteration(); }
trevo::node ref_collection::get_node() { return inner_->get_node(); }

std::shared_ptr<generic_element> ref_collection::find_element(std::string const& id) {
    // Held for the call: a tree change inside it may replace the inner one.
    std::shared_ptr<element_collection> const inner = inner_;
    // contains is asked first so that an unknown id gives null without get_element being called.
    if (inner->contains(id)) return inner->get_element(id);
    return nullptr;
}

std::shared_ptr<generic_element> ref_collection::find_next_element(std::string const& id) {
    std::shared_ptr<element_collection> const inner = inner_;
    return inner->next_element(id);
}

void ref_collection::child_inserted(trevo::node const& parent, trevo::node const& child) {
    // Only a text node directly under the target counts as a new path; other insertions leave the
    // reference alone.
    if (parent == target_ && child->type() == trevo::node_types::text_node) update_reference(child->value());
}

void ref_collection::text_changed(trevo::node const&, std::string const&, std::string const& new_text) {
    update_reference(new_text);
}

// primary_ takes a copy so that the body can still move the parameter into the list. The primary
// is therefore first in collections_ and is asked first by every lookup.
multi_collection::multi_collection(std::shared_ptr<element_collection> primary) : primary_(primary) {
    add_collection(std::move(primary));
}

void multi_collection::add_collection(std::shared_ptr<element_collection> c) {
    // A collection holding itself would make get_ids and the other loops over collections_ call
    // themselves without end.
    if (c.get() == this) throw element_collection_error("Attempting to add self to collection");
    collections_.push_back(std::move(c));
}

std::vector<std::string> multi_collection::get_ids() {
    std::vector<std::string> ids;
    for (auto const& c : collections_)
        for (std::string& id : c->get_ids()) ids.push_back(std::move(id));
    // With ids a, b in the primary and b, c in the next collection, the list passed on here is a,
    // b, b, c.
    return unique_ids(std::move(ids));
}

// Receives a copy of the list, so a collection added later takes no part in a search already
// begun.
std::unique_ptr<id_search> multi_collection::search_ids() { return std::make_unique<chained_id_search>(collections_); }

std::unique_ptr<find_preparation> multi_collection::prepare_finds() {
    return std::make_unique<chained_preparation>(collections_);
}

void multi_collection::add_element(std::shared_ptr<generic_element> e) { primary_->add_element(std::move(e)); }

void multi_collection::update_element(std::shared_ptr<generic_element> target,
                                      std::shared_ptr<generic_element> source) {
    primary_->update_element(std::move(target), std::move(source));
}

void multi_collection::remove_element(std::string const& id) {
    // Not only the primary: an id held by several collections would otherwise still be found in a
    // later one. Collections without the id get the call too.
    for (auto const& c : collections_) c->remove_element(id);
}

// Joins the lists in collection order without dropping repeated ids. A reference whose collection
// is missing raises here, and the whole call raises with it, whereas get_ids merely gets an empty
// list from it.
std::vector<std::shared_ptr<generic_element>> multi_collection::get_elements() {
    std::vector<std::shared_ptr<generic_element>> out;
    for (auto const& c : collections_)
        for (auto& e : c->get_elements()) out.push_back(std::move(e));
    return out;
}

std::string multi_collection::get_collection_type() { return primary_->get_collection_type(); }
std::string multi_collection::get_updated() { return primary_->get_updated(); }

void multi_collection::reset_iteration() {
    for (auto const& c : collections_) c->reset_iteration();
}

trevo::node multi_collection::get_node() { return primary_->get_node(); }

// The order of adding decides: an element in an earlier collection hides one with the same id in a
// later one.
std::shared_ptr<generic_element> multi_collection::find_element(std::string const& id) {
    for (auto const& c : collections_)
        if (c->contains(id)) return c->get_element(id);
    return nullptr;
}

// Moves on only within the first collection that has the id, never from one collection into the
// next. If that collection has no next element, the element for id itself is returned again.
std::shared_ptr<generic_element> multi_collection::find_next_element(std::string const& id) {
    for (auto const& c : collections_) {
        if (!c->contains(id)) continue;
        if (std::shared_ptr<generic_element> next = c->next_element(id)) return next;
        return find_element(id);
    }
    // Reached only when no collection contains the id, or the list is empty.
    throw element_collection_not_found("Could not iterate element anymore for: " + id);
}

} // namespace tollary::plugin::element_collection_ns::detail
