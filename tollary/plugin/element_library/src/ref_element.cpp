#include "element_library/ref_element.hpp"

#include <unordered_set>
#include <vector>

#include "element_library/chain_memo.hpp"
#include "element_library/command_map.hpp"
#include "element_library/element_factory.hpp"
#include "element_library/errors.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"

namespace tollary::plugin {

namespace {

// The reference nodes whose chains are being built on this thread: a
// reference that leads back to one of them would build elements without
// end. A set: a chain of a hundred thousand looks at it as often.
thread_local std::unordered_set<trevo::node_impl const*> references_being_resolved;

bool being_resolved(trevo::node const& n) { return references_being_resolved.count(n.get()) != 0; }

// The nodes of one chain, in the thread's set while the chain is built.
class resolving_chain {
public:
    resolving_chain() = default;
    ~resolving_chain() {
        for (trevo::node_impl const* n : added_) references_being_resolved.erase(n);
    }
    resolving_chain(resolving_chain const&) = delete;
    resolving_chain& operator=(resolving_chain const&) = delete;

    void add(trevo::node const& n) {
        if (references_being_resolved.insert(n.get()).second) added_.push_back(n.get());
    }

private:
    std::vector<trevo::node_impl const*> added_;
};

// What the last reference of a chain refers to when the chain leads
// nowhere: a detached node of its own (a fresh node of the internal area
// would stay in the document after the element is gone, one more for
// every look at a dangling reference, and change the tree on a mere read).
std::shared_ptr<generic_element> null_for(trevo::node const& reference, std::shared_ptr<command_map const> commands,
                                          std::string collection_path, std::shared_ptr<kerrow::logger_base> logger) {
    return std::make_shared<null_element>(reference->get_document()->create_element("element"), std::move(commands),
                                          std::move(collection_path), std::move(logger));
}

} // namespace

ref_element::ref_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                         std::shared_ptr<kerrow::logger_base> logger)
    : runnable_element(std::move(node), std::move(commands), std::move(collection_path), std::move(logger)) {
    trevo::node const own = generic_element::get_node();
    // What other references of the writer built: only where nothing else
    // is being resolved on the thread, since a chain's loop is found
    // against those too.
    chain_memo* memo = references_being_resolved.empty() ? chain_memo::current() : nullptr;
    if (memo && !(memo->document() == own->get_document())) memo = nullptr;
    std::uint64_t const generation = memo ? memo->generation() : 0;
    auto const memo_holds = [&] { return memo && memo->generation() == generation; };
    // The chain's references (this one first) and what each leads to.
    std::vector<trevo::node> links{own};
    std::vector<trevo::node> targets;
    // A link built before that the chain joins: the rest of the chain is
    // its own, ending without a loop (none of it can lead back into this
    // chain's links: it would have led round a loop itself).
    std::shared_ptr<ref_element> joined;
    resolving_chain resolving;
    resolving.add(own);
    for (;;) {
        trevo::node const target = trevo::treeutil::follow_simple_reference(links.back());
        targets.push_back(target);
        if (!target) break;
        if (being_resolved(target)) {
            loop_ = std::make_shared<loop const>(
                loop{trevo::treeutil::path(links.back()), trevo::treeutil::path(target)});
            break;
        }
        if (target->name() != "ref") {
            end_ = create_element(target, this->logger());
            break;
        }
        if (memo_holds()) {
            if ((joined = memo->link(target.get()))) {
                end_ = joined->end_;
                break;
            }
        }
        links.push_back(target);
        resolving.add(target);
    }
    if (!end_ && links.size() == 1)
        end_ = null_for(own, this->commands(), this->collection_path(), this->logger());
    else if (!end_)
        end_ = null_for(links.back(), std::make_shared<qor_action_command_map>(), find_collection_path(links.back()),
                        this->logger());
    // From the end back to the second link, each referring to the one after.
    std::shared_ptr<generic_element> next = joined ? std::shared_ptr<generic_element>(joined) : end_;
    for (std::size_t i = links.size(); i-- > 1;) {
        auto link = std::make_shared<ref_element>(link_key(), links[i], targets[i], std::move(next), end_, loop_,
                                                  this->logger());
        if (!loop_ && memo_holds()) memo->keep_link(link);
        next = std::move(link);
    }
    referenced_ = targets.front();
    referred_ = std::move(next);
}

ref_element::ref_element(link_key, trevo::node node, trevo::node referenced, std::shared_ptr<generic_element> referred,
                         std::shared_ptr<generic_element> end, std::shared_ptr<loop const> loop,
                         std::shared_ptr<kerrow::logger_base> logger)
    : runnable_element(node, std::make_shared<qor_action_command_map>(), find_collection_path(node), std::move(logger)),
      referenced_(std::move(referenced)), referred_(std::move(referred)), end_(std::move(end)),
      loop_(std::move(loop)) {}

ref_element::~ref_element() {
    // The links of a long chain are let go of one after the other, not each
    // from within the one before.
    std::shared_ptr<generic_element> next = std::move(referred_);
    while (next && next.use_count() == 1) {
        auto* const link = dynamic_cast<ref_element*>(next.get());
        if (!link) break;
        std::shared_ptr<generic_element> after = std::move(link->referred_);
        next = std::move(after);
    }
}

std::vector<ref_element*> ref_element::links() {
    std::vector<ref_element*> chain;
    for (auto* r = this; r; r = dynamic_cast<ref_element*>(r->referred_.get())) chain.push_back(r);
    return chain;
}

std::string ref_element::loop_text() const {
    if (!loop_) return {};
    return "The references from " + get_path() + " lead round a loop: " + loop_->from + " refers back to " +
           loop_->to + ".";
}

void ref_element::set_description(std::string const& text) { set_attribute("description", text); }
std::string ref_element::get_name() const { return get_description(); }
std::string ref_element::get_author() const { return get_attribute("author"); }

std::string ref_element::get_attribute(std::string const& name) const {
    chain_memo* const memo = chain_memo::current();
    std::uint64_t const generation = memo ? memo->answers_generation() : 0;
    // The links that had none of their own answer what is found after them.
    std::vector<ref_element const*> passed;
    std::string found;
    // Down the chain without recursion: it may be long.
    for (ref_element const* r = this;;) {
        if (memo) {
            if (std::string const* known = memo->attribute(r, name)) {
                found = *known;
                break;
            }
        }
        found = r->runnable_element::get_attribute(name);
        if (!found.empty()) break;
        if (memo) passed.push_back(r);
        auto const* const next = dynamic_cast<ref_element const*>(r->referred_.get());
        if (!next) {
            found = r->referred_->get_attribute(name);
            break;
        }
        r = next;
    }
    if (memo && memo->answers_generation() == generation)
        for (ref_element const* r : passed) memo->keep_attribute(r, name, found);
    return found;
}

void ref_element::accept(std::shared_ptr<generic_element_visitor> visitor) { visitor->visit(*this); }

std::string ref_element::get_channel() const {
    std::string channel = get_attribute("channel");
    if (!channel.empty()) return channel;
    return get_attribute("plexo_program");
}

schedule::item ref_element::create_subitem(schedule::item const& i) const {
    schedule::item sub = runnable_element::create_subitem(i);
    if (referenced_ && is_element_node(referenced_)) copy_attributes_to_variables(referenced_, sub);
    return sub;
}

bool ref_element::is_element_node(trevo::node const& n) const { return n->name() == "ref" || n->name() == "element"; }

null_element::null_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                           std::shared_ptr<kerrow::logger_base> logger)
    : runnable_element(std::move(node), std::move(commands), std::move(collection_path), std::move(logger)) {}

null_element::~null_element() = default;

void null_element::set_description(std::string const&) { throw element_collection_error("referred element not found"); }
std::string null_element::get_name() const { throw element_collection_error("referred element not found"); }
std::string null_element::get_attribute(std::string const&) const { return {}; }
void null_element::accept(std::shared_ptr<generic_element_visitor> visitor) { visitor->visit(*this); }

weather_element::weather_element(trevo::node node, std::shared_ptr<command_map const> commands,
                                 std::string collection_path, std::shared_ptr<kerrow::logger_base> logger)
    : runnable_element(std::move(node), std::move(commands), std::move(collection_path), std::move(logger)) {}

weather_element::~weather_element() = default;

void weather_element::set_description(std::string const&) {}
std::string weather_element::get_name() const { return get_attribute("name"); }
void weather_element::accept(std::shared_ptr<generic_element_visitor> visitor) { visitor->visit(*this); }
bool weather_element::is_element_node(trevo::node const& n) const { return n->name() == "ref"; }

} // namespace tollary::plugin
