#include "element_library/ref_element.hpp"

#include <algorithm>
#include <vector>

#include "element_library/element_factory.hpp"
#include "element_library/errors.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"

namespace tollary::plugin {

namespace {

// The reference nodes whose referred elements are being built on this
// thread, outermost first: a reference that leads back to one of them
// would build elements without end.
thread_local std::vector<trevo::node_impl const*> references_being_resolved;

class resolving_reference {
public:
    explicit resolving_reference(trevo::node const& n) { references_being_resolved.push_back(n.get()); }
    ~resolving_reference() { references_being_resolved.pop_back(); }
    resolving_reference(resolving_reference const&) = delete;
    resolving_reference& operator=(resolving_reference const&) = delete;

    static bool contains(trevo::node const& n) {
        return std::find(references_being_resolved.begin(), references_being_resolved.end(), n.get()) !=
               references_being_resolved.end();
    }
};

} // namespace

ref_element::ref_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                         std::shared_ptr<kerrow::logger_base> logger)
    : runnable_element(std::move(node), std::move(commands), std::move(collection_path), std::move(logger)) {
    trevo::node const own = generic_element::get_node();
    resolving_reference const resolving(own);
    referenced_ = trevo::treeutil::follow_simple_reference(own);
    if (referenced_ && resolving_reference::contains(referenced_)) {
        if (this->logger() && this->logger()->should_log(20))
            this->logger()->write(20, "Reference " + get_path() + " leads back to " + trevo::treeutil::path(referenced_) +
                                    ", which is already being resolved; it refers to no element.\n");
    } else if (referenced_) {
        referred_ = create_element(referenced_, this->logger());
    }
    // A detached node of its own: a fresh node of the internal area would
    // stay in the document after the element is gone, one more for every
    // look at a dangling reference, and change the tree on a mere read.
    if (!referred_)
        referred_ = std::make_shared<null_element>(own->get_document()->create_element("element"), this->commands(),
                                                   this->collection_path(), this->logger());
}

ref_element::~ref_element() = default;

void ref_element::set_description(std::string const& text) { set_attribute("description", text); }
std::string ref_element::get_name() const { return get_description(); }
std::string ref_element::get_author() const { return get_attribute("author"); }

std::string ref_element::get_attribute(std::string const& name) const {
    std::string own = runnable_element::get_attribute(name);
    if (!own.empty()) return own;
    return referred_->get_attribute(name);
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
