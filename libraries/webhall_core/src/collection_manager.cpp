#include "webhall_core/collection_manager.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "webhall_core/announce_element.hpp"
#include "webhall_core/atom_patch.hpp"
#include "webhall_core/element_helpers.hpp"
#include "webhall_core/element_serialisation.hpp"
#include "webhall_core/entry_in_pieces.hpp"
#include "webhall_core/nle_session.hpp"
#include "webhall_core/preview_configuration.hpp"

#include "entry_cache.hpp"
#include "feed_room.hpp"
#include "text_buffer.hpp"

#include "element_library/asset_entry.hpp"
#include "element_library/chain_memo.hpp"
#include "element_library/composite_element.hpp"
#include "element_library/element_builder.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/element_collection_builder.hpp"
#include "element_library/element_factory.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
#include "element_library/element_name_listener.hpp"
#include "element_library/errors.hpp"
#include "element_library/graphic_element.hpp"
#include "element_library/mos_item_builder.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/async/run_in_thread_pool.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/xml/escape.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "kerrow_atom/syndication.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/lock_turns.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"
#include "trevo/utils/identifiers.hpp"
#include "trevo_http/trevohttp.hpp"

#include <boost/lexical_cast.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace tollary::plugin::webhall {

namespace syn = kerrow::atom::syndication;
namespace tu = trevo::treeutil;

// How long a feed holds the document lock before it lets others in.
constexpr std::chrono::microseconds feed_lock_slice(1000);
namespace eb = element_builder;
using kerrow::http::reply;

namespace {

std::string random_uuid_text() {
    std::string urn = trevo::utils::generate_uuid_urn();
    std::string const prefix = "urn:uuid:";
    return urn.compare(0, prefix.size(), prefix) == 0 ? urn.substr(prefix.size()) : urn;
}

bool is_plain_group_node(trevo::node const& n) { return n && is_plain_group(n); }

void write_attribute(kerrow::xml::xml_ostream_base& out, std::string_view name, std::string_view value) {
    out.start_attribute(name);
    out.write_text(value);
    out.end_attribute();
}

} // namespace

class collection_feed;

class collection_manager_impl {
public:
    collection_manager_impl(kerrow::http::request_ptr req, preview_configuration const& preview, trevo::document doc,
                            kerrow::logger_ptr context, std::string kind)
        : request_(std::move(req)), preview_(preview), document_(std::move(doc)), context_(std::move(context)),
          kind_(std::move(kind)) {
        trevo::document_lock lock(document_);
        std::string const path = request_->uri().get_path();
        std::size_t const skip = request_->base_uri().get_path().size() + kind_.size();
        collection_path_ = path.size() > skip ? path.substr(skip) : std::string();
        collection_node_ = tu::get_entry(document_.as_node(), collection_path_);
    }
    virtual ~collection_manager_impl() = default;

    virtual std::shared_ptr<element_collection> get_collection() = 0;
    virtual void check_creation_allowed(trevo::node const& n) = 0;

    // `feed_in_pieces`, when given, takes an Atom feed's body instead of
    // post_feed.
    void post(reply& rep, std::string const& body,
              std::function<void(std::string const&)> const& feed_in_pieces = {});
    std::string get_feed(std::uint32_t maximum_inline_content, read_hook const& reads);
    void insert(reply& rep, std::string const& patch);
    bool reorder(reply& rep, std::string const& patch, bool prefer_representation);

protected:
    friend class collection_feed;
    friend class collection_manager;
    friend class feed_post;
    friend class reorder_work;

    std::shared_ptr<element_collection> build_collection(std::shared_ptr<element_filter const> filter,
                                                         std::shared_ptr<element_id_resolver const> resolver,
                                                         std::shared_ptr<depth_traversal_decider const> decider) {
        if (!collection_) {
            if (!collection_node_)
                throw element_collection_not_found("Requested path (" + collection_path_ + ") not found.\n");
            filter_ = filter;
            collection_ = element_collection_builder(context_)
                              .set_element_filter(std::move(filter))
                              .set_id_resolver(std::move(resolver))
                              .set_traversal_decider(std::move(decider))
                              .build(collection_node_);
        }
        return collection_;
    }

    // The collection node for a plain group, else its "elements" child.
    trevo::node entries_node() const {
        return is_plain_group_node(collection_node_) ? collection_node_ : get_elements_node(collection_node_);
    }

    kerrow::http::request_ptr request_;
    preview_configuration const& preview_;
    trevo::document document_;
    std::string collection_path_;
    trevo::node collection_node_;
    std::shared_ptr<element_collection> collection_;
    // The collection's filter, once it is built.
    std::shared_ptr<element_filter const> filter_;
    kerrow::logger_ptr context_;
    std::string kind_;

private:
    trevo::node name_scope_node() const;
    std::string make_entry_name(std::string const& default_name) const;
    std::string default_name_of(trevo::node const& n) const {
        return is_plain_group_node(n) ? random_uuid_text() : "1000";
    }
    trevo::node create_element_from_entry(std::string const& text);
    void add(std::shared_ptr<generic_element> const& element);
    std::shared_ptr<generic_element> fetch_again(trevo::node const& n);
    void reply_created(reply& rep, generic_element& element);
    // Where a created element's entry or group feed is.
    kerrow::net::URI created_location(generic_element& element) const;
    void reply_pending(reply& rep, std::string const& description, generic_element& element);
    void write_entry(std::ostream& out, generic_element& element, bool inline_payload);
    void post_entry(reply& rep, std::string const& body);
    void post_feed(reply& rep, std::string const& body);
    // Under the lock: the group built from a posted feed named, added and
    // answered.
    void add_feed_group(reply& rep, trevo::node const& n);
    // The same named and added; the element to answer with.
    std::shared_ptr<generic_element> add_feed_group(trevo::node const& n);
    void post_payload(reply& rep, std::string const& body, bool use_model);
    void post_mos_item(reply& rep, std::string const& body);
    void post_nle_session(reply& rep, std::string const& body);
};

namespace {

class element_collection_manager_impl : public collection_manager_impl {
public:
    element_collection_manager_impl(kerrow::http::request_ptr req, preview_configuration const& preview,
                                    trevo::document doc, kerrow::logger_ptr context)
        : collection_manager_impl(std::move(req), preview, std::move(doc), std::move(context),
                                  "element_collection") {}

    std::shared_ptr<element_collection> get_collection() override {
        trevo::node const base = collection_node_ ? entries_node() : trevo::node();
        return build_collection(std::make_shared<allow_composite_filter>(),
                                std::make_shared<subpath_id_resolver>(base),
                                std::make_shared<composite_aware_traversal_decider>());
    }
    void check_creation_allowed(trevo::node const& n) override {
        if (is_plain_group_node(n))
            throw disallow_error("Creating group element is disallowed!");
    }
};

class hierarchy_collection_manager_impl : public collection_manager_impl {
public:
    hierarchy_collection_manager_impl(kerrow::http::request_ptr req, preview_configuration const& preview,
                                      trevo::document doc, kerrow::logger_ptr context)
        : collection_manager_impl(std::move(req), preview, std::move(doc), std::move(context),
                                  "hierarchy_collection") {}

    std::shared_ptr<element_collection> get_collection() override {
        return build_collection(std::make_shared<allow_all_filter>(), make_name_attribute_id_resolver(),
                                std::make_shared<prevent_traverse>());
    }
    void check_creation_allowed(trevo::node const&) override {}
};

} // namespace

trevo::node collection_manager_impl::name_scope_node() const {
    if (!is_plain_group_node(collection_node_))
        return get_elements_node(collection_node_);
    // Numbers are unique across the whole "elements" subtree of the groups.
    std::string const path = tu::path(trevo::const_node(collection_node_));
    std::string scope;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t const next = path.find('/', at + 1);
        std::string const segment = path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        scope += "/" + segment;
        if (segment == "elements")
            return tu::get_entry(document_.as_node(), scope);
        if (next == std::string::npos)
            break;
        at = next;
    }
    return collection_node_;
}

std::string collection_manager_impl::make_entry_name(std::string const& default_name) const {
    // A Slug (or a MOS item id) names one entry: "/" is written "_SLASH_",
    // "." and ".." name nothing, so they fall back to the default.
    std::string proposed = eb::entry_name_of_identifier(request_->header("slug"));
    if (proposed.empty())
        proposed = eb::entry_name_of_identifier(default_name);
    if (proposed.empty())
        proposed = "1000";
    std::string name;
    element_name_listener::attach(name, name_scope_node(), proposed);
    return name;
}

trevo::node collection_manager_impl::create_element_from_entry(std::string const& text) {
    auto entry = util::asset_entry::parse_asset_entry(text, false, context_.get());
    trevo::node n = eb::build_element(document_, *entry, context_);
    check_creation_allowed(n);
    return n;
}

void collection_manager_impl::add(std::shared_ptr<generic_element> const& element) {
    auto const collection = get_collection();
    announce_element_change(
        document_,
        [&] {
            collection->add_element(element);
            return element->get_path();
        },
        [] { return true; });
}

std::shared_ptr<generic_element> collection_manager_impl::fetch_again(trevo::node const& n) {
    auto const collection = get_collection();
    return collection->get_element(tu::subpath(trevo::const_node(n), trevo::const_node(get_elements_node(collection_node_))));
}

void collection_manager_impl::write_entry(std::ostream& out, generic_element& element, bool inline_payload) {
    kerrow::xml::xml_ostream xml(out);
    element.accept(std::make_shared<serialize_to_element_collection_entry_visitor>(
        document_, preview_, xml, request_->base_uri(), inline_payload, false, nullptr));
}

kerrow::net::URI collection_manager_impl::created_location(generic_element& element) const {
    bool const group = dynamic_cast<group_element*>(&element) != nullptr;
    return request_->base_uri() / (group ? "hierarchy_collection" : "element_collection") /
           kerrow::pct_encode_path(element.get_path());
}

void collection_manager_impl::reply_created(reply& rep, generic_element& element) {
    // The entry is written first: a failure leaves the reply unstarted.
    std::ostringstream text;
    write_entry(text, element, true);
    rep.location(created_location(element));
    kerrow::http::reply_start(rep, 201, kerrow::http::mime::atom_entry) << text.str();
}

void collection_manager_impl::reply_pending(reply& rep, std::string const& description, generic_element& element) {
    property_table fields;
    if (!description.empty()) {
        fields["description"] = description;
        fields["title"] = description;
    } else {
        fields["description"] = "Description not available";
    }
    fields["last_updated"] = element.get_updated();
    kerrow::net::URI const uri = uri_from_node(request_->base_uri(), "pending_element", element.get_node());
    fields["entry_uri"] = uri.string();
    fields["unique_id"] = trevo::utils::acquire_atom_id(tu::get_entry(document_.as_node(), element.get_path()));
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream xml(text);
        write_element_entry_from_properties(xml, fields);
    }
    // Without a "pending_element" resource in the URL tree there is no URI.
    if (!uri.empty())
        rep.location(uri);
    kerrow::http::reply_start(rep, 202, kerrow::http::mime::atom_entry) << text.str();
}

void collection_manager_impl::post(reply& rep, std::string const& body,
                                   std::function<void(std::string const&)> const& feed_in_pieces) {
    using namespace kerrow::http;
    if (body.empty()) {
        bad_request(rep, "Missing content.");
        return;
    }
    mime_type const type = request_->content_type();
    if (media_ranges::nle.match(type)) {
        post_nle_session(rep, body);
        return;
    }
    if (media_ranges::mositem.match(type)) {
        post_mos_item(rep, body);
        return;
    }
    if (media_ranges::morf_payload.match(type)) {
        bool const typed = [&] {
            for (auto const& [name, value] : type.parameters())
                if (name == "type")
                    return true;
            return false;
        }();
        if (!typed || type.get_parameter("type") == "element") {
            post_payload(rep, body, !typed);
            return;
        }
    }
    if (media_ranges::atom_entry.match(type)) {
        post_entry(rep, body);
        return;
    }
    if (media_ranges::atom_feed.match(type)) {
        if (feed_in_pieces)
            feed_in_pieces(body);
        else
            post_feed(rep, body);
        return;
    }
    unsupported_media_type(rep, "");
}

void collection_manager_impl::post_entry(reply& rep, std::string const& body) {
    using namespace kerrow::http;
    trevo::document_lock lock(document_);
    try {
        trevo::node const n = create_element_from_entry(body);
        n->set_attribute("name", make_entry_name(default_name_of(n)));
        auto const element = create_generic_element(n, context_);
        add(element);
        reply_created(rep, *fetch_again(n));
    } catch (util::asset_entry::parse_asset_error const& e) {
        bad_request(rep, std::string("Unable to parse specified atom entry. Reason: ") + e.what());
    } catch (disallow_error const& e) {
        forbidden(rep, e.what());
    } catch (element_collection_not_implemented const&) {
        not_implemented(rep, "Not implemented.");
    } catch (element_collection_error const& e) {
        bad_request(rep, e.what());
    } catch (element_builder_exception const& e) {
        bad_request(rep, e.what());
    }
}

namespace {

// A posted feed's failure as its answer, in place of what was set for the
// answer begun (reply::fail: a Location, say); false for one that is no
// refusal.
bool answer_feed_post_error(reply& rep, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (util::asset_entry::parse_asset_error const& e) {
        rep.fail(400, std::string("Unable to parse specified atom feed. Reason: ") + e.what());
    } catch (element_builder_exception const& e) {
        rep.fail(400, std::string("Unable to create specified atom feed. Reason: ") + e.what());
    } catch (element_collection_not_implemented const&) {
        rep.fail(501, "Not implemented.");
    } catch (element_collection_error const& e) {
        rep.fail(400, e.what());
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace

void collection_manager_impl::post_feed(reply& rep, std::string const& body) {
    trevo::document_lock lock(document_);
    try {
        auto const feed = util::asset_entry::parse_asset_feed(body, context_.get());
        add_feed_group(rep, eb::build_group_element(document_, *feed, context_));
    } catch (...) {
        if (!answer_feed_post_error(rep, std::current_exception())) throw;
    }
}

void collection_manager_impl::add_feed_group(reply& rep, trevo::node const& n) {
    reply_created(rep, *add_feed_group(n));
}

std::shared_ptr<generic_element> collection_manager_impl::add_feed_group(trevo::node const& n) {
    auto const element = create_generic_element(n, context_);
    n->set_attribute("name", make_entry_name("1000"));
    add(element);
    // An element collection's filter hides plain groups: the group is
    // stored all the same, so it is answered as it was made (without a
    // search of the whole collection for it, which finds nothing).
    if (filter_ && !filter_->accepts(n)) return element;
    try {
        return fetch_again(n);
    } catch (element_collection_not_found const&) {
        return element;
    }
}

// A posted feed of many entries: parsed on the engine's thread pool, its
// elements built in pieces on the loop under the document lock (the group
// stays detached meanwhile, so nobody sees it half made), then named and
// added as post_feed does, and answered with its entry written in pieces
// (a member feed of thousands of entries is milliseconds to write).
class feed_post : public std::enable_shared_from_this<feed_post> {
public:
    feed_post(std::shared_ptr<collection_manager_impl> manager, std::shared_ptr<kerrow::asyncore> core,
              kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep)
        : manager_(std::move(manager)), core_(std::move(core)), rep_(std::move(rep)), keep_(std::move(keep)) {}

    void start(std::string body) {
        struct parsed {
            util::asset_entry::asset_feed_ptr feed;
            std::exception_ptr error;
        };
        kerrow::logger_ptr const logger = manager_->context_;
        std::function<parsed()> work = [body = std::move(body), logger]() -> parsed {
            try {
                return {util::asset_entry::parse_asset_feed(body, logger.get()), nullptr};
            } catch (...) {
                return {nullptr, std::current_exception()};
            }
        };
        // Without a pool (or with the engine going) the parse is at once.
        auto self = shared_from_this();
        auto follow_up = [self](parsed p) {
            if (p.error) return self->fail(p.error);
            self->feed_ = std::move(p.feed);
            self->build();
        };
        pooled_ = kerrow::run_in_thread_pool<parsed>(core_, work, follow_up, "atom feed parse");
        if (!pooled_) follow_up(work());
    }

private:
    void build() {
        auto const self = shared_from_this();
        kerrow::run_in_pieces(
            core_->get_io_service(),
            {.what = "a posted Atom feed",
             .sizes = &feed_post_pieces,
             .hold = trevo::piece_lock(manager_->document_),
             .logger = manager_->context_},
            [self](kerrow::piece& p) { return self->piece(p.until()); },
            end_once([self](std::exception_ptr error) {
                if (error) return self->fail(error);
                if (!self->answer_) {
                    // Refused in a piece: let go of out of the lock, it goes out then.
                    self->rep_.reset();
                    return;
                }
                // Each piece of the answer takes the lock itself.
                answer_in_pieces(self->core_->get_io_service(), std::move(self->answer_), std::move(self->rep_),
                                 self->keep_, kerrow::http::mime::atom_entry, entry_pieces, 201);
            }));
    }

    // Under the lock: the elements built until the deadline; the group
    // added in a piece of its own (its listeners: a millisecond and more
    // for thousands of entries), its answer begun.
    bool piece(std::chrono::steady_clock::time_point deadline) {
        collection_manager_impl& m = *manager_;
        try {
            if (!group_) group_ = eb::build_group_head(m.document_, *feed_);
            if (next_ < feed_->entries.size()) {
                eb::add_group_entries(m.document_, group_, *feed_, next_, deadline, m.context_);
                return false;
            }
        } catch (element_builder_exception const& e) {
            // The client's feed: answered as refused, not as a fault.
            return refuse(std::current_exception());
        }
        release_feed();
        eb::mark_created_by_element_builder(group_);
        try {
            // The collection may have left the tree between the pieces.
            if (tu::get_entry(m.document_.as_node(), m.collection_path_) != m.collection_node_)
                throw element_collection_not_found("Requested path (" + m.collection_path_ + ") not found.\n");
            auto const element = m.add_feed_group(group_);
            rep_->location(m.created_location(*element));
            answer_ = std::make_shared<entry_in_pieces>(m.document_, m.preview_, m.request_->base_uri(), element, true);
        } catch (element_collection_error const&) {
            return refuse(std::current_exception());
        }
        return true;
    }

    // A refusal answered (400, 501); true: the work is over.
    bool refuse(std::exception_ptr error) {
        answer_feed_post_error(*rep_, error);
        release_feed();
        return true;
    }

    void fail(std::exception_ptr error) {
        if (!rep_) return;
        if (!answer_feed_post_error(*rep_, error)) answer_failure(*rep_, error);
        rep_.reset();
        release_feed();
    }

    // The parsed feed (strings and its XML document, no node of the tree)
    // goes where it was parsed: letting go of thousands of entries is
    // milliseconds of work.
    void release_feed() {
        if (pooled_ && feed_)
            core_->run_in_thread_pool([feed = std::exchange(feed_, nullptr)]() mutable { feed.reset(); },
                                      "atom feed release");
    }

    std::shared_ptr<collection_manager_impl> manager_;
    std::shared_ptr<kerrow::asyncore> core_;
    kerrow::http::reply_ptr rep_;
    std::shared_ptr<void const> keep_;
    util::asset_entry::asset_feed_ptr feed_;
    trevo::node group_;
    std::size_t next_ = 0;
    std::shared_ptr<feed_in_pieces> answer_;
    bool pooled_ = false; // parsed on the pool
};

void collection_manager_impl::post_payload(reply& rep, std::string const& body, bool use_model) {
    using namespace kerrow::http;
    trevo::document_lock lock(document_);
    try {
        trevo::node const n = eb::build_payload_element(document_, body, use_model, context_);
        auto const element = create_generic_element(n, context_);
        n->set_attribute("name", make_entry_name("1000"));
        if (auto* graphic = dynamic_cast<graphic_element*>(element.get()))
            graphic->update_auto_description();
        add(element);
        reply_created(rep, *element);
    } catch (element_collection_not_implemented const&) {
        not_implemented(rep, "Not implemented.");
    } catch (element_collection_error const& e) {
        bad_request(rep, e.what());
    } catch (element_builder_exception const& e) {
        bad_request(rep, e.what());
    }
}

void collection_manager_impl::post_mos_item(reply& rep, std::string const& body) {
    using namespace kerrow::http;
    // The whole path holds the lock: parsing makes a node of the document,
    // which the persister may be reading.
    trevo::document_lock lock(document_);
    try {
        trevo::node const root = tu::xml_to_element(document_, body);
        eb::mos_item item;
        if (root) {
            trevo::node item_node = tu::find_child_element(root, "item");
            item = eb::parse_mos_item(item_node ? item_node : root, "");
        }
        if (!root || item.obj_id.empty()) {
            bad_request(rep, "Invalid MOS item!");
            return;
        }
        trevo::node const n = eb::build_mos_item_element(document_, item, context_);
        auto const element = create_generic_element(n, context_);
        if (!item.item_id.empty())
            n->set_attribute("name", make_entry_name(item.item_id));
        if (!item.description.empty())
            n->set_attribute("description", item.description);
        auto const collection = get_collection();
        announce_element_change(
            document_,
            [&] {
                collection->add_element(element);
                auto const again = fetch_again(n);
                if (n->name() == "ref" && !tu::exists_in_memory(trevo::const_node(document_.as_node()),
                                                                 tu::simple_flatten(trevo::const_node(n))))
                    reply_pending(rep, item.description, *again);
                else
                    reply_created(rep, *again);
                return element->get_path();
            },
            [] { return true; });
    } catch (eb::invalid_mos_item_exception const& e) {
        bad_request(rep, e.what());
    } catch (element_builder_exception const& e) {
        bad_request(rep, e.what());
    } catch (element_collection_error const& e) {
        // As for the other kinds: the client learns why nothing was stored.
        bad_request(rep, e.what());
    }
}

void collection_manager_impl::post_nle_session(reply& rep, std::string const& body) {
    using namespace kerrow::http;
    trevo::document_lock lock(document_);
    pugi::xml_document session;
    try {
        parse_nle_session(session, body);
    } catch (std::runtime_error const& e) {
        // The client's document: a bad request, not a server fault.
        bad_request(rep, e.what());
        return;
    }
    std::string const page_type = nle_page_type(session), page_id = nle_page_id(session);
    std::string const element_xml = nle_element_xml(session);
    double seconds = 0;
    try {
        seconds = boost::lexical_cast<double>(nle_clip_length_ms(session)) / 1000;
    } catch (boost::bad_lexical_cast const&) {
    }
    if (!std::isfinite(seconds))
        seconds = 0;
    auto const collection = get_collection();
    if (page_type == "quenby" && !page_id.empty()) {
        char fixed[64];
        std::snprintf(fixed, sizeof fixed, "%.3f", seconds);
        std::string const target = "/external/quenbydb/elements/" + page_id;
        // The page id comes from the client: escaped, so it stays the
        // reference's text.
        std::string const xml = std::string("<ref director_duration=\"") + fixed + "\">" +
                                kerrow::xml_escape_text(target) + "</ref>\n";
        try {
            announce_element_change(
                document_,
                [&] {
                    auto const element = create_element_from_xml(document_, collection, xml, context_);
                    if (tu::exists_in_memory(trevo::const_node(document_.as_node()), target))
                        reply_created(rep, *element);
                    else
                        reply_pending(rep, "", *element);
                    return element->get_path();
                },
                [] { return true; });
        } catch (element_collection_error const& e) {
            internal_server_error(rep, e.what());
        }
        return;
    }
    if (page_type == "sarkel" && !element_xml.empty()) {
        std::ostringstream duration;
        duration << seconds;
        try {
            announce_element_change(
                document_,
                [&] {
                    auto const element = create_element_from_xml(document_, collection, element_xml, context_);
                    element->set_attribute("director_duration", duration.str());
                    reply_created(rep, *element);
                    return element->get_path();
                },
                [] { return true; });
        } catch (element_collection_error const&) {
            reply_start(rep, 500, mime::text_plain) << "internal error (xml_to_element fail).";
        }
        return;
    }
    bad_request(rep, "Unsupported page type.");
}

namespace {

// Whether `n` is still `ancestor` or below it.
bool still_below(trevo::node const& n, trevo::node const& ancestor) {
    for (trevo::node_impl const* p = n.get(); p; p = p->parent())
        if (p == ancestor.get()) return true;
    return false;
}

} // namespace

// One feed of a collection: the head at construction, then the elements
// looked for and the entries written as far as each call gets, then the
// end. It carries across lock releases only its own text, node and element
// handles and the writer.
class collection_feed final : public feed_in_pieces {
public:
    // Under the document lock. `loop`: the one the pieces run on, if any;
    // the kept entries of collections no longer fetched go there.
    collection_feed(collection_manager_impl& manager, std::uint32_t maximum_inline_content,
                    std::shared_ptr<collection_manager_impl> keep = nullptr, boost::asio::io_context* loop = nullptr,
                    read_hook reads = {})
        : manager_(manager), keep_(std::move(keep)), loop_(loop), left_(maximum_inline_content), out_(text_.stream()),
          reads_(std::move(reads)) {
        try {
            auto const collection = manager_.get_collection();
            // The elements are looked for in the pieces, as the entries are
            // written: a collection of thousands is milliseconds to walk.
            search_ = collection->search_elements();
            kerrow::net::URI const base = manager_.request_->base_uri();
            kerrow::net::URI const uri = manager_.request_->uri();
            // The feed has `text_` to itself: its pieces go there in blocks.
            out_.hold_output();
            feed_.emplace(out_, base.string(), syn::scoped_feed::no_declaration);
            write_attribute(out_, "xmlns:plexo", syn::PLEXO_ATOM_NAMESPACE);
            write_attribute(out_, "xmlns:paext", syn::ATOM_EXT_NAMESPACE);
            feed_->author("Tollary");
            feed_->id(trevo::utils::acquire_atom_id(manager_.collection_node_));
            feed_->title("Element feed for " + uri.get_path());
            feed_->updated(collection->get_updated());
            syn::scoped_link(out_, uri.string()).rel("self");
            { syn::paext::scoped_category_subset subset(out_, uri, "paext"); }
            if (tu::find_child_element(manager_.collection_node_, "mastertemplates"))
                syn::scoped_link(out_, (base / "template_collection" /
                                        kerrow::pct_encode_path(tu::path(trevo::const_node(manager_.collection_node_))) /
                                        "/")
                                           .string())
                    .rel("related")
                    .type("application/atom+xml;type=feed");
            write_element_profile_status(out_, base, manager_.collection_node_);
            auto const& query = manager_.request_->query();
            if (auto const category = query.find("category"); category != query.end())
                category_ = category->second;
            // One writer for all entries: it keeps its buffers between them.
            writer_ = std::make_shared<serialize_to_element_collection_entry_visitor>(
                manager_.document_, manager_.preview_, out_, base, true, false, nullptr);
            writer_->tell_reads(reads_);
            // An entry that would lead round a loop is left out of the feed.
            writer_->leave_out_loops();
            cache_ = entry_cache::of(manager_.collection_node_);
            cache_->use_context(writer_->entry_context());
            feed_number_ = cache_->begin_feed();
        } catch (element_collection_error const& e) {
            throw kerrow::http::server_error(e.what());
        }
    }

    trevo::document document() const override { return manager_.document_; }

    bool write_piece(std::chrono::microseconds budget) override {
        trevo::document_lock lock(manager_.document_);
        trevo::lock_turns turns(lock, feed_lock_slice);
        // The preview settings may have changed on the loop meanwhile.
        if (let_go_) cache_->use_context(writer_->entry_context());
        bool const done = write(turns, std::chrono::steady_clock::now() + budget);
        // The lock goes now: what is written next has to look again.
        let_go_ = true;
        return done;
    }

    // Under the lock of `turns`: entries until the deadline has passed.
    bool write(trevo::lock_turns& turns, std::chrono::steady_clock::time_point deadline) {
        chain_memo::in_use const chains(chains_.under_lock(manager_.document_));
        try {
            if (search_) {
                if (!search_->step(deadline)) return false;
                elements_.emplace(search_->take());
                search_.reset();
            }
            while (next_ < elements_->size() || writer_->entry_under_way()) {
                // An entry's feed of members goes a member at a time.
                if (!writer_->entry_under_way())
                    write_entry(turns);
                else if (!writer_->write_members(deadline, [&] { turns.pause(); }))
                    return false;
                if (std::chrono::steady_clock::now() >= deadline) break;
            }
        } catch (element_collection_error const& e) {
            throw kerrow::http::server_error(e.what());
        }
        if (next_ < elements_->size() || writer_->entry_under_way()) return false;
        // Entries of elements that left the collection go with this feed's
        // end; a feed of one category does not see the others.
        if (!category_) cache_->sweep(feed_number_);
        if (loop_) cache_->budget().watch(*loop_);
        feed_.reset();
        out_.release_held();
        return true;
    }

    std::string take() override { return text_.take(); }

private:
    void write_entry(trevo::lock_turns& turns) {
        // Once the first entries are written, the text gets room for the
        // rest at their size (and share of the elements looked at), instead
        // of growing (a copy and fresh pages each time) while a feed of
        // thousands of entries is written.
        if (!room_.sampled()) {
            out_.release_held();
            room_.look(text_, next_, written_, elements_->size());
        }
        std::size_t const i = next_++;
        turns.pause();
        if ((let_go_ || turns.turns() > 0) && !still_below(elements_->node(i), manager_.collection_node_)) return;
        auto const element = elements_->element(i);
        if (category_ && !has_keyword(element->get_attribute("keywords"), *category_)) return;
        copy_or_write(*element);
        ++written_;
        if (dynamic_cast<graphic_element*>(element.get()) && left_ != 0 && --left_ == 0)
            writer_->set_inline_payload(false);
    }

    // The entry's text from the cache when it still holds, else written and
    // kept.
    void copy_or_write(generic_element& element) {
        if (std::string const* text = cache_->find(element, writer_->inline_payload(), feed_number_)) {
            // What the copied text was made of, as the writer would tell it.
            tell_entry_reads(element, reads_);
            // Straight into the text: through the writer's block it would
            // be copied twice.
            out_.close_start_tag();
            out_.release_held();
            text_.append(*text);
            return;
        }
        if (!entry_cache::may_keep(element)) {
            writer_->start_entry(element);
            return;
        }
        // The entry's bytes are those the text gets from here on.
        out_.close_start_tag();
        out_.release_held();
        std::size_t const from = text_.text().size();
        element.accept(writer_);
        out_.release_held();
        cache_->keep(element, writer_->inline_payload(), feed_number_, text_.text().substr(from));
    }

    static bool has_keyword(std::string const& keywords, std::string const& word) {
        std::istringstream words(keywords);
        for (std::string w; std::getline(words, w, ' ');)
            if (!w.empty() && w == word) return true;
        return false;
    }

    collection_manager_impl& manager_;
    std::shared_ptr<collection_manager_impl> keep_;
    boost::asio::io_context* loop_;
    std::uint32_t left_;
    text_buffer text_;
    kerrow::xml::xml_ostream out_;
    std::optional<syn::scoped_feed> feed_;
    std::unique_ptr<element_search> search_;
    std::optional<element_sequence> elements_;
    std::optional<std::string> category_;
    std::shared_ptr<serialize_to_element_collection_entry_visitor> writer_;
    std::shared_ptr<entry_cache> cache_;
    std::uint64_t feed_number_ = 0;
    std::size_t next_ = 0;
    std::size_t written_ = 0;
    feed_room room_;
    bool let_go_ = false;
    read_hook reads_;
    // The chains of references the entries resolved, for the feed's length.
    writer_chain_memo chains_;
};

std::string collection_manager_impl::get_feed(std::uint32_t maximum_inline_content, read_hook const& reads) {
    trevo::document_lock lock(document_);
    // The entries are written one at a time with turns for other threads in
    // between (a feed of a thousand elements is tens of milliseconds of
    // work).
    trevo::lock_turns turns(lock, feed_lock_slice);
    collection_feed feed(*this, maximum_inline_content, nullptr, nullptr, reads);
    feed.write(turns, std::chrono::steady_clock::time_point::max());
    return feed.take();
}

void collection_manager_impl::insert(reply& rep, std::string const& patch) {
    trevo::document_lock lock(document_);
    try {
        auto const document = atom_patch::parse_insert_patch(patch);
        trevo::node const entries = entries_node();
        atom_patch::insert_entry_resolver resolver(entries,
                                                   [this](std::string const& text) { return create_element_from_entry(text); });
        trevo::node const n = resolver.resolve_source(document->source);
        auto const where = resolver.resolve_destination(document->destination);
        atom_patch::apply_insert(entries, where, n, [this](trevo::node& created) {
            created->set_attribute("name", make_entry_name(default_name_of(created)));
        });
        reply_created(rep, *create_generic_element(n, context_));
    } catch (atom_patch::atom_patch_error const& e) {
        kerrow::http::bad_request(rep, e.what());
    } catch (util::asset_entry::parse_asset_error const& e) {
        kerrow::http::bad_request(rep, std::string("Unable to parse specified atom entry. Reason: ") + e.what());
    } catch (disallow_error const& e) {
        kerrow::http::forbidden(rep, e.what());
    } catch (element_collection_error const& e) {
        kerrow::http::bad_request(rep, e.what());
    } catch (element_builder_exception const& e) {
        kerrow::http::bad_request(rep, e.what());
    }
}

namespace {

// A reorder's source resolved into the set; each may be named once.
void add_reorder_source(atom_patch::reorder_entry_resolver& resolver, atom_patch::node_set& sources,
                        atom_patch::entry_id const& source) {
    if (!sources.insert(resolver.resolve_source(source)).second)
        throw atom_patch::atom_patch_error("Duplicated source entries is not allowed. Please check duplicated " +
                                           atom_patch::entry_id_type_name(source.type) + " of " + source.value);
}

} // namespace

bool collection_manager_impl::reorder(reply& rep, std::string const& patch, bool prefer_representation) {
    bool changed = false;
    {
        trevo::document_lock lock(document_);
        try {
            auto const document = atom_patch::parse_reorder_patch(patch);
            trevo::node const entries = entries_node();
            atom_patch::reorder_entry_resolver resolver(entries);
            atom_patch::node_set sources;
            for (auto const& source : document->sources) add_reorder_source(resolver, sources, source);
            auto const where = resolver.resolve_destination(document->destination);
            changed = atom_patch::apply_reorder(entries, where, sources);
        } catch (atom_patch::atom_patch_error const& e) {
            kerrow::http::bad_request(rep, e.what());
            return false;
        } catch (element_collection_error const& e) {
            kerrow::http::bad_request(rep, e.what());
            return false;
        }
    }
    if (changed && prefer_representation) {
        rep.location(request_->uri());
        return true;
    }
    kerrow::http::no_content(rep);
    return false;
}

// An atom-reorder of many entries: the sources resolved, then the entries
// moved (atom_patch::piecewise_reorder), in pieces of reorder_pieces under
// the document lock with the loop's ready I/O between; answered as reorder
// is, the feed in pieces too.
class reorder_work : public std::enable_shared_from_this<reorder_work> {
public:
    reorder_work(std::shared_ptr<collection_manager_impl> manager, boost::asio::io_context& loop,
                 kerrow::http::reply_ptr rep, bool prefer_representation, std::uint32_t maximum_inline_content,
                 std::shared_ptr<void const> keep, precondition_watch precondition)
        : manager_(std::move(manager)), loop_(loop), rep_(std::move(rep)), prefer_(prefer_representation),
          maximum_inline_content_(maximum_inline_content), keep_(std::move(keep)),
          precondition_(std::move(precondition)) {}

    // The patch is parsed on the pool of `core` when there is one (a patch
    // of thousands of entries is many milliseconds of parsing).
    void start(std::shared_ptr<kerrow::asyncore> const& core, std::string patch) {
        using parsed = std::pair<std::shared_ptr<atom_patch::atom_feed_patch_reorder>, std::exception_ptr>;
        std::function<parsed()> work = [patch = std::move(patch)]() -> parsed {
            try {
                return {atom_patch::parse_reorder_patch(patch), nullptr};
            } catch (...) {
                return {nullptr, std::current_exception()};
            }
        };
        auto follow_up = [self = shared_from_this()](parsed p) {
            if (p.second) {
                try {
                    std::rethrow_exception(p.second);
                } catch (atom_patch::atom_patch_error const& e) {
                    self->refuse(e.what());
                } catch (...) {
                    self->fail(std::current_exception());
                }
                return;
            }
            self->document_ = std::move(p.first);
            self->run();
        };
        if (!core || !kerrow::run_in_thread_pool<parsed>(core, work, follow_up, "atom reorder parse"))
            follow_up(work());
    }

private:
    void run() {
        auto const self = shared_from_this();
        kerrow::run_in_pieces(
            loop_,
            {.what = "an atom-reorder PATCH",
             .sizes = &reorder_pieces,
             .hold = trevo::piece_lock(manager_->document_),
             .logger = manager_->context_},
            [self](kerrow::piece& p) { return self->piece(p.until()); },
            end_once([self](std::exception_ptr error) {
                if (error) return self->fail(error);
                if (!self->answered_) return self->answer();
                // Let go of out of the lock: the reply goes out then.
                self->rep_.reset();
            }));
    }

    // Under the lock: true once all is placed, or the request answered.
    bool piece(std::chrono::steady_clock::time_point deadline) {
        collection_manager_impl& m = *manager_;
        // Until the first entry moves, what the request's path names
        // must still be what its precondition was checked on.
        if (!moving_ && !precondition_.holds(*rep_, tu::get_entry(m.document_.as_node(), m.collection_path_))) {
            answered_ = true;
            return true;
        }
        try {
            return move(deadline);
        } catch (atom_patch::atom_patch_error const& e) {
            kerrow::http::bad_request(*rep_, e.what());
        } catch (element_collection_error const& e) {
            kerrow::http::bad_request(*rep_, e.what());
        }
        answered_ = true;
        return true;
    }

    // Out of the lock, all placed: 204, or 200 with the feed in pieces.
    void answer() {
        if (reorder_->changed() && prefer_) {
            rep_->location(manager_->request_->uri());
            std::shared_ptr<feed_in_pieces> feed;
            {
                trevo::document_lock lock(manager_->document_);
                try {
                    feed = std::make_shared<collection_feed>(*manager_, maximum_inline_content_, manager_, &loop_);
                } catch (...) {
                    return fail(std::current_exception());
                }
            }
            answer_feed_in_pieces(loop_, std::move(feed), std::move(rep_), keep_, feed_pieces);
            return;
        }
        kerrow::http::no_content(*rep_);
        rep_.reset();
    }

    // Under the lock: as far as the deadline gets; whether all is placed.
    bool move(std::chrono::steady_clock::time_point deadline) {
        if (!entries_) entries_ = manager_->entries_node();
        atom_patch::reorder_entry_resolver resolver(entries_);
        auto const& sources = document_->sources;
        while (next_ < sources.size()) {
            add_reorder_source(resolver, sources_, sources[next_++]);
            if (next_ < sources.size() && std::chrono::steady_clock::now() >= deadline) return false;
        }
        if (!reorder_) {
            reorder_.emplace(entries_, resolver.resolve_destination(document_->destination), sources_);
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        moving_ = true;
        return reorder_->step(deadline);
    }

    void refuse(std::string const& text) {
        kerrow::http::bad_request(*rep_, text);
        rep_.reset();
    }

    void fail(std::exception_ptr error) {
        if (!rep_) return;
        answer_failure(*rep_, error);
        rep_.reset();
    }

    std::shared_ptr<collection_manager_impl> manager_;
    boost::asio::io_context& loop_;
    kerrow::http::reply_ptr rep_;
    bool prefer_;
    std::uint32_t maximum_inline_content_;
    std::shared_ptr<void const> keep_;
    precondition_watch precondition_;
    bool moving_ = false;
    bool answered_ = false; // refused in a piece, or 412
    std::shared_ptr<atom_patch::atom_feed_patch_reorder> document_;
    trevo::node entries_;
    std::size_t next_ = 0;
    atom_patch::node_set sources_;
    std::optional<atom_patch::piecewise_reorder> reorder_;
};

void collection_manager::post(reply& rep, std::string const& body) { impl_->post(rep, body); }

void collection_manager::post_in_pieces(std::shared_ptr<kerrow::asyncore> const& core, kerrow::http::reply_ptr rep,
                                        std::string const& body, std::shared_ptr<void const> keep) {
    impl_->post(*rep, body, [&](std::string const& feed) {
        std::make_shared<feed_post>(impl_, core, rep, std::move(keep))->start(feed);
    });
}

std::string collection_manager::get_feed(std::uint32_t maximum_inline_content, read_hook const& reads) {
    return impl_->get_feed(maximum_inline_content, reads);
}

std::shared_ptr<feed_in_pieces> collection_manager::start_feed(std::uint32_t maximum_inline_content,
                                                               boost::asio::io_context* loop, read_hook reads) {
    trevo::document_lock lock(impl_->document_);
    return std::make_shared<collection_feed>(*impl_, maximum_inline_content, impl_, loop, std::move(reads));
}

element_collection_manager::element_collection_manager(kerrow::http::request_ptr req, trevo::document doc,
                                                       preview_configuration const& preview,
                                                       kerrow::logger_ptr context)
    : collection_manager(
          std::make_shared<element_collection_manager_impl>(std::move(req), preview, std::move(doc), std::move(context))) {}

hierarchy_collection_manager::hierarchy_collection_manager(kerrow::http::request_ptr req, trevo::document doc,
                                                           preview_configuration const& preview,
                                                           kerrow::logger_ptr context)
    : collection_manager(std::make_shared<hierarchy_collection_manager_impl>(std::move(req), preview, std::move(doc),
                                                                             std::move(context))) {}

void hierarchy_collection_manager::insert(reply& rep, std::string const& patch) { impl_->insert(rep, patch); }

bool hierarchy_collection_manager::reorder(reply& rep, std::string const& patch, bool prefer_representation) {
    return impl_->reorder(rep, patch, prefer_representation);
}

void hierarchy_collection_manager::reorder_in_pieces(boost::asio::io_context& loop,
                                                     std::shared_ptr<kerrow::asyncore> const& core,
                                                     kerrow::http::reply_ptr rep, std::string const& patch,
                                                     bool prefer_representation, std::uint32_t maximum_inline_content,
                                                     std::shared_ptr<void const> keep,
                                                     precondition_watch precondition) {
    std::make_shared<reorder_work>(impl_, loop, std::move(rep), prefer_representation, maximum_inline_content,
                                   std::move(keep), std::move(precondition))
        ->start(core, patch);
}

trevo::node collection_manager::node_now() const {
    return tu::get_entry(impl_->document_.as_node(), impl_->collection_path_);
}

std::string parse_prefer_return(std::string const& value) {
    std::istringstream parts(value);
    for (std::string part; std::getline(parts, part, ',');) {
        std::string compact;
        for (char c : part)
            if (c != ' ')
                compact += c;
        if (compact.empty())
            continue;
        std::size_t const equals = compact.find('=');
        if (equals != std::string::npos && compact.substr(0, equals) == "return")
            return compact.substr(equals + 1);
    }
    return {};
}

} // namespace tollary::plugin::webhall
