/*
 * Answers GET requests for ticker actions and GPO actions, as an Atom feed of the whole list or as
 * one entry. The lookup picks a collection by path prefix and keeps the rest of the path as the
 * key; an empty key leads to the feed, any other to a search for one item. A collection must be
 * given the request URI before it is iterated or searched, because the links of its items are
 * built on the part of that URI it keeps. Feed and single entry share one entry writer, which sees
 * just the item interface. Ticker items are backed by tree nodes, while GPO items are worked out
 * from each handler's line count.
 */
#include "webhall_core/choice_resources.hpp"

#include "webhall_core/element_collection_resources.hpp"
#include "webhall_core/entry_feed.hpp"
#include "webhall_core/resource_helpers.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/net/percent_encoding.hpp"
#include "kerrow/time/clock.hpp"
#include "kerrow/time/time.hpp"
#include "kerrow_atom/syndication.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/utils/identifiers.hpp"

#include <boost/lexical_cast.hpp>

namespace tollary::plugin::webhall {

namespace syn = kerrow::atom::syndication;
namespace tu = trevo::treeutil;

namespace {

// GPO actions have no time of their own in the tree, so their feed and entries carry the moment of
// the call; two entries of one feed may differ.
std::string now_text() { return kerrow::as_rfc3339_utc(kerrow::get_system_timer()->now()); }

// Empty parts are kept and there is always at least one part: "a//b" gives "a", "" and "b", and an
// empty text gives one empty part. Callers therefore check the number of parts before they index.
std::vector<std::string> split(std::string const& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t const at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// An unsigned decimal; "+" allowed. A "-" would wrap to a count far beyond
// any device (one feed request writing billions of entries): refused like
// any other text that is no number.
unsigned read_unsigned(std::string const& text) {
    if (text.find('-') != std::string::npos)
        throw boost::bad_lexical_cast(typeid(std::string), typeid(unsigned));
    // Empty text, trailing characters and a value too large for unsigned throw bad_lexical_cast as
    // well; nothing is clamped.
    return boost::lexical_cast<unsigned>(text);
}

// The test for empty comes first because back() on an empty string is undefined.
bool ends_with_slash(std::string const& text) { return !text.empty() && text.back() == '/'; }

} // namespace

choice_item::~choice_item() = default;
choice_iterator::~choice_iterator() = default;
choice_collection::~choice_collection() = default;

// Call this before create_iterator() or find(), which hand the collection URI on to their items.
// It is cut right after the first path marker: ".../gpo-actions/gpi1/3=H" becomes
// ".../gpo-actions", so a key or a query never gets into the base of the links. A text without the
// marker is kept whole.
void choice_collection::set_request_uri(std::string const& text) {
    request_uri_ = text;
    std::string const marker = path_marker();
    std::size_t const at = text.find(marker);
    collection_uri_ = kerrow::net::URI(at == std::string::npos ? text : text.substr(0, at + marker.size()));
}

// -- lookup and resource ------------------------------------------------------

choice_collection_lookup::~choice_collection_lookup() = default;

kerrow::http::resource_ptr choice_collection_lookup::lookup(std::string const& raw_path,
                                                            kerrow::http::request::query_map const&) {
    // Unescaped before anything is compared, so that a key sent as "3%3DH" is looked up as "3=H".
    std::string path = kerrow::url_unescape(raw_path);
    // With the slash gone, "/gpo-actions/" has an empty key and gives the feed. The key no longer
    // shows that a slash was there, which is why find() looks at the request URI for it.
    strip_trailing_slash(path);
    trevo::document doc = get_document();
    // Covers the tree reads of the lookup. The resource locks again when it answers, so the tree
    // may have changed in between.
    trevo::document_lock lock(doc);
    std::string const ticker = "/ticker-actions", gpo = "/gpo-actions";
    choice_collection_ptr collection;
    std::string key;
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    if (path.rfind(ticker, 0) == 0) {
        trevo::node const buttons = tu::get_entry(doc.as_node(), "/storage/ticker/default/buttons");
        // A missing buttons node has to be refused here: ticker_button_nodes() uses the node
        // without a null check.
        if (!buttons)
            throw kerrow::http::not_found_error("No Ticker action found.\n");
        key = path.substr(ticker.size());
        collection = std::make_shared<ticker_action_collection>(buttons);
    } else if (path.rfind(gpo, 0) == 0) {
        key = path.substr(gpo.size());
        // The scheduler may be null: the feed then has no entries and find() returns null for
        // every key.
        collection = std::make_shared<gpo_action_collection>(tu::get_entry(doc.as_node(), "/scheduler"));
    } else {
        throw kerrow::http::not_found_error("Resource not found.\n");
    }
    return std::make_shared<choices_resource>(std::move(collection), std::move(key), std::move(doc),
                                              engine_loop(engine_));
}

choices_resource::choices_resource(choice_collection_ptr collection, std::string key, trevo::document doc,
                                   boost::asio::io_context& loop)
    : buffered_resource(kerrow::http::GET | kerrow::http::OPTIONS), collection_(std::move(collection)),
      key_(std::move(key)), document_(std::move(doc)), loop_(loop) {}

choices_resource::~choices_resource() = default;

void choices_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    std::string const uri = req->uri().string();
    // Has to come before both branches, as each of them builds links from the collection URI.
    collection_->set_request_uri(uri);
    if (key_.empty()) {
        answer_feed_in_pieces(loop_, start_choice_feed(document_, uri, collection_), rep, nullptr, entry_feed_pieces);
        return;
    }
    // Held over the search and the writing together, because a ticker item reads its node while
    // the entry is being written.
    trevo::document_lock lock(document_);
    write_choice_entry_document(*rep, collection_, key_);
}

namespace {

// The collection's items in the order of its iterator; the collection
// stays as long as the iterator (which refers to its URI).
class choice_entries final : public feed_entries {
public:
    // The initialisers depend on the order in which the members are declared: items_ is made from
    // collection_, and size_ is asked of items_. The parameter has been moved from by then, so the
    // members are used instead.
    explicit choice_entries(choice_collection_ptr collection)
        : collection_(std::move(collection)), items_(collection_->create_iterator()), size_(items_->count()) {
        items_->first();
    }

    // The count taken at construction. It includes items that write_next() may later leave out, so
    // it is an upper bound on the entries written.
    std::size_t size() const override { return size_; }
    bool done() override { return items_->done(); }

    // Handles one position per call and must not be called once done() is true.
    void write_next(kerrow::xml::xml_ostream_base& out, syn::scoped_feed& feed) override {
        if (items_->current_present()) {
            // Lives in the inner block so that the entry is closed before the iterator moves on.
            syn::scoped_entry entry(feed);
            write_choice_entry(out, entry, items_->current());
        }
        // Advances for a skipped item too; otherwise done() would never become true.
        items_->next();
    }

private:
    choice_collection_ptr collection_;
    std::shared_ptr<choice_iterator> items_;
    std::size_t size_;
};

} // namespace

// The head and the entries come from two separate callbacks. The second one creates the
// choice_entries, and with it the list of items, so the feed's items are those found at that
// moment.
std::shared_ptr<feed_in_pieces> start_choice_feed(trevo::document const& doc, std::string const& feed_uri,
                                                  choice_collection_ptr const& collection) {
    return std::make_shared<entry_feed>(
        doc, feed_uri, syn::scoped_feed::write_declaration,
        [&](kerrow::xml::xml_ostream_base& out, syn::scoped_feed& feed) {
            feed.id(collection->id());
            feed.title(collection->title());
            feed.updated(collection->updated());
            // The feed links to the full request URI, while the entries link below the shortened
            // collection URI.
            syn::scoped_link(out, feed_uri).rel("self").type("application/atom+xml;type=feed");
        },
        [&] { return std::make_unique<choice_entries>(collection); });
}

// Takes no lock itself: the caller holds the document lock, as choices_resource::get does.
void write_choice_entry_document(kerrow::http::reply& rep, choice_collection_ptr const& collection,
                                 std::string const& key) {
    // Searched before the reply is started, so that an unknown key can still be answered with 404.
    auto const item = collection->find(key);
    if (!item) {
        kerrow::http::not_found(rep, "Resource not found.");
        return;
    }
    auto& body = kerrow::http::reply_start(rep, 200, kerrow::http::mime::atom_entry);
    // Written straight to the body, ahead of the XML writer, since the declaration must be the
    // first thing in the document.
    body << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    kerrow::xml::xml_ostream out(body);
    syn::scoped_entry entry(out);
    write_choice_entry(out, entry, item);
}

void write_choice_entry(kerrow::xml::xml_ostream_base& out, syn::scoped_entry& entry,
                        std::shared_ptr<choice_item> const& item) {
    entry.title(item->title());
    entry.author(item->author());
    entry.id(item->id());
    entry.updated(item->updated());
    entry.summary(item->summary());
    // The link is a temporary that ends with this statement, so it is closed before the content
    // element opens.
    syn::scoped_link(out, item->link()).rel("self").type("application/atom+xml;type=entry");
    kerrow::xml::scoped_element content(out, "content");
    out.write_text(item->content());
}

// -- GPO actions --------------------------------------------------------------

bool is_gpi_handler(trevo::node const& entry) {
    // Either sign is enough: a type attribute of "gpi", or a plugin child whose text is "gpi.qpx".
    // A null node or one that is no element gives false.
    if (!entry || entry->type() != trevo::node_types::element_node)
        return false;
    if (entry->get_attribute("type") == "gpi")
        return true;
    trevo::node const plugin = tu::find_child_element(entry, "plugin");
    return plugin && tu::simple_flatten(trevo::const_node(plugin)) == "gpi.qpx";
}

// Looks at direct children of the scheduler and keeps their order, which becomes the order of the
// feed.
std::vector<trevo::node> gpi_handlers(trevo::node const& scheduler) {
    std::vector<trevo::node> out;
    if (!scheduler)
        return out;
    for (auto* c : scheduler->children())
        if (is_gpi_handler(trevo::node(c)))
            out.emplace_back(c);
    return out;
}

unsigned gpi_out_line_count(trevo::node const& handler) {
    trevo::node const lines = tu::find_child_element(handler, "out_lines");
    std::string const text = lines ? tu::simple_flatten(trevo::const_node(lines)) : std::string();
    // No out_lines child, or an empty one, counts as no lines: the handler then adds nothing to
    // the feed and find() refuses every line of it.
    return text.empty() ? 0 : read_unsigned(text);
}

// Gives pairs of handler name and action, two for each line, with L before H. A handler "gpi1"
// with 2 lines yields 0=L, 0=H, 1=L and 1=H, all paired with "gpi1".
std::vector<std::pair<std::string, std::string>> gpo_action_list(trevo::node const& scheduler) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto const& handler : gpi_handlers(scheduler)) {
        unsigned const count = gpi_out_line_count(handler);
        for (unsigned n = 0; n < count; ++n) {
            out.emplace_back(handler->get_entry_name(), std::to_string(n) + "=L");
            out.emplace_back(handler->get_entry_name(), std::to_string(n) + "=H");
        }
    }
    return out;
}

gpo_action_collection::gpo_action_collection(trevo::node scheduler) : scheduler_(std::move(scheduler)) {}
// Made anew on each call, so a GPO feed or entry has a different id every time it is fetched; the
// ticker classes derive theirs from a node instead.
std::string gpo_action_collection::id() { return trevo::utils::generate_uuid_urn(); }
std::string gpo_action_collection::title() { return "GPO Actions Feed"; }
std::string gpo_action_collection::updated() { return now_text(); }
// Must stay equal to the prefix tested in choice_collection_lookup::lookup, or set_request_uri()
// finds no place to cut.
std::string gpo_action_collection::path_marker() { return "/gpo-actions"; }

// The pairs are worked out once, here; a later change of a handler's line count does not reach an
// iterator already made.
std::shared_ptr<choice_iterator> gpo_action_collection::create_iterator() {
    return std::make_shared<gpo_action_iterator>(gpo_action_list(scheduler_), collection_uri());
}

std::shared_ptr<choice_item> gpo_action_collection::find(std::string const& key) {
    if (ends_with_slash(request_uri()) || !scheduler_)
        return nullptr;
    // Drops the leading slashes. For an empty key or one of slashes alone find_first_not_of
    // returns npos, which substr would answer with an exception; the minimum turns it into the
    // key's length and the result into an empty string.
    auto const parts = split(key.substr(std::min(key.find_first_not_of('/'), key.size())), '/');
    if (parts.size() != 2)
        return nullptr;
    trevo::node const handler = tu::find_child_element(scheduler_, parts[0]);
    if (!handler)
        return nullptr;
    unsigned const count = gpi_out_line_count(handler);
    auto const action = split(parts[1], '=');
    if (action.size() != 2)
        return nullptr;
    unsigned line = 0;
    // A line that is no number names no action, so it ends as "not found" instead of as an
    // exception.
    try {
        line = read_unsigned(action[0]);
    } catch (boost::bad_lexical_cast const&) {
        return nullptr;
    }
    // Lines count from 0, so the last valid one is count - 1. The state is compared exactly: a
    // lowercase "h" or "l" is refused.
    if (line >= count || (action[1] != "H" && action[1] != "L"))
        return nullptr;
    return std::make_shared<gpo_action_item>(parts[0], parts[1], collection_uri() / parts[0] / parts[1]);
}

gpo_action_item::gpo_action_item(std::string instance, std::string action, kerrow::net::URI uri)
    : instance_(std::move(instance)), action_(std::move(action)), uri_(std::move(uri)) {}
std::string gpo_action_item::id() { return trevo::utils::generate_uuid_urn(); }
std::string gpo_action_item::title() { return instance_ + " with action " + action_; }
std::string gpo_action_item::author() { return default_author_name(); }
std::string gpo_action_item::updated() { return now_text(); }
std::string gpo_action_item::link() { return uri_.string(); }

// For instance "gpi1" and action "3=H" this reads "Set relay 3 of GPI handler instance gpi1: on
// (3=H)". A state other than L or H is shown as it is, and an action without exactly one "=" gives
// an empty summary.
std::string gpo_action_item::summary() {
    auto const parts = split(action_, '=');
    if (parts.size() != 2)
        return {};
    std::string const state = parts[1] == "L" ? "off" : parts[1] == "H" ? "on" : parts[1];
    return "Set relay " + parts[0] + " of GPI handler instance " + instance_ + ": " + state + " (" + action_ + ")";
}

std::string gpo_action_item::content() { return "<gpi instance=\"" + instance_ + "\">" + action_ + "</gpi>"; }

gpo_action_iterator::gpo_action_iterator(std::vector<std::pair<std::string, std::string>> pairs,
                                         kerrow::net::URI const& collection_uri)
    : pairs_(std::move(pairs)), collection_uri_(collection_uri) {}
void gpo_action_iterator::first() { position_ = 0; }
bool gpo_action_iterator::done() { return position_ >= pairs_.size(); }
void gpo_action_iterator::next() { ++position_; }
std::size_t gpo_action_iterator::count() { return pairs_.size(); }

std::shared_ptr<choice_item> gpo_action_iterator::current() {
    // at() throws std::out_of_range past the end, so done() has to be asked first.
    auto const& [instance, action] = pairs_.at(position_);
    return std::make_shared<gpo_action_item>(instance, action, collection_uri_ / instance / action);
}

// -- ticker buttons -------------------------------------------------------------

std::vector<trevo::node> ticker_button_nodes(trevo::node const& buttons) {
    // Buttons sit exactly two levels down: each element child of the given node is a group, and
    // the element children of a group are its buttons. Nodes of other types are passed over at
    // both levels.
    std::vector<trevo::node> out;
    for (auto* group : buttons->children()) {
        if (group->type() != trevo::node_types::element_node)
            continue;
        for (auto* button : group->children())
            if (button->type() == trevo::node_types::element_node)
                out.emplace_back(button);
    }
    return out;
}

// Turns a full path into one below the ancestor: with base "/storage/ticker/default/buttons", an
// entry at ".../buttons/news/5" gives "news/5". If the base is no prefix, the full path is
// returned without its leading slash.
std::string relative_entry_path(trevo::node const& ancestor, trevo::node const& entry) {
    std::string const base = tu::path(trevo::const_node(ancestor)), full = tu::path(trevo::const_node(entry));
    std::string rest = full.rfind(base, 0) == 0 ? full.substr(base.size()) : full;
    if (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
    return rest;
}

// Compares node identity through the parent pointers, not paths. A null entry, or one with no
// parent, gives false, which lets it serve as a test of whether a button held earlier is still in
// place.
bool is_grandchild_of(trevo::node const& ancestor, trevo::node const& entry) {
    return entry && entry->parent() && entry->parent()->parent() == ancestor.get();
}

// The actionid of the button's ref child wins; without a ref, or with an empty actionid, the
// default is used. Both callers pass the relative path as the default and use the result as the
// item's title.
std::string ticker_action_id(trevo::node const& button, std::string const& default_id) {
    if (trevo::node const ref = tu::find_child_element(button, "ref")) {
        std::string const id = ref->get_attribute("actionid");
        if (!id.empty())
            return id;
    }
    return default_id;
}

ticker_action_collection::ticker_action_collection(trevo::node buttons) : buttons_(std::move(buttons)) {}
std::string ticker_action_collection::id() { return trevo::utils::acquire_atom_id(buttons_); }
std::string ticker_action_collection::title() { return "Ticker Actions Feed"; }
std::string ticker_action_collection::updated() { return tu::acquire_updated(buttons_); }
std::string ticker_action_collection::path_marker() { return "/ticker-actions"; }

std::shared_ptr<choice_iterator> ticker_action_collection::create_iterator() {
    // The iterator gets the buttons node besides the list, because it checks each listed button
    // against it later.
    return std::make_shared<ticker_action_iterator>(ticker_button_nodes(buttons_), buttons_, collection_uri());
}

std::shared_ptr<choice_item> ticker_action_collection::find(std::string const& key) {
    if (ends_with_slash(request_uri()))
        return nullptr;
    std::string const rest = key.substr(std::min(key.find_first_not_of('/'), key.size()));
    if (rest.empty())
        return nullptr;
    trevo::node const button = tu::get_entry(buttons_, rest);
    // The path in the key can reach any depth, so a group such as "news" or a node inside a button
    // may be found here; neither is an action, and both are refused.
    if (!button || !is_grandchild_of(buttons_, button))
        return nullptr;
    // Taken from the node found instead of from the key, so that link and fallback title agree
    // with those in the feed.
    std::string const relative = relative_entry_path(buttons_, button);
    return std::make_shared<ticker_action_item>(button, ticker_action_id(button, relative), collection_uri() / relative);
}

ticker_action_item::ticker_action_item(trevo::node button, std::string title, kerrow::net::URI uri)
    : button_(std::move(button)), title_(std::move(title)), uri_(std::move(uri)) {}
std::string ticker_action_item::id() { return trevo::utils::acquire_atom_id(button_); }
std::string ticker_action_item::title() { return title_; }
std::string ticker_action_item::author() { return get_or_set_author(button_); }
std::string ticker_action_item::updated() { return tu::acquire_updated(button_); }
std::string ticker_action_item::summary() { return "Ticker action: " + title_; }
std::string ticker_action_item::link() { return uri_.string(); }
// The full path of the button in the tree, unlike the link and the fallback title, which use the
// path relative to the buttons node.
std::string ticker_action_item::content() { return tu::path(trevo::const_node(button_)); }

ticker_action_iterator::ticker_action_iterator(std::vector<trevo::node> buttons, trevo::node buttons_entry,
                                               kerrow::net::URI const& collection_uri)
    : buttons_(std::move(buttons)), buttons_entry_(std::move(buttons_entry)), collection_uri_(collection_uri) {}
void ticker_action_iterator::first() { position_ = 0; }
bool ticker_action_iterator::done() { return position_ >= buttons_.size(); }
void ticker_action_iterator::next() { ++position_; }
std::size_t ticker_action_iterator::count() { return buttons_.size(); }
// The list holds handles gathered earlier, so a button may have been moved or removed since. The
// feed asks this before current() and leaves such a button out.
bool ticker_action_iterator::current_present() { return is_grandchild_of(buttons_entry_, buttons_.at(position_)); }

std::shared_ptr<choice_item> ticker_action_iterator::current() {
    trevo::node const& button = buttons_.at(position_);
    // Worked out when the entry is written, not when the list was made, so it follows the path the
    // button has by then.
    std::string const relative = relative_entry_path(buttons_entry_, button);
    return std::make_shared<ticker_action_item>(button, ticker_action_id(button, relative), collection_uri_ / relative);
}

} // namespace tollary::plugin::webhall
