#pragma once

// "model_choice_collection": pick lists for element data models as Atom
// feeds. "/gpo-actions" lists the low and high action of every output line
// of the GPI handlers; "/ticker-actions" the ticker buttons stored two
// levels below "/storage/ticker/default/buttons". A key below the list's
// path answers that one entry.

#include "kerrow/http/resource.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow_atom/syndication.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/router.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tollary::plugin::webhall {

class choice_item {
public:
    virtual ~choice_item();
    virtual std::string id() = 0;
    virtual std::string title() = 0;
    virtual std::string author() = 0;
    virtual std::string updated() = 0;
    virtual std::string summary() = 0;
    virtual std::string link() = 0;
    virtual std::string content() = 0;
};

class choice_iterator {
public:
    virtual ~choice_iterator();
    virtual void first() = 0;
    virtual bool done() = 0;
    virtual void next() = 0;
    virtual std::shared_ptr<choice_item> current() = 0;
    // How many items there are from first() to done().
    virtual std::size_t count() = 0;
    // Whether the current item is still where it was listed (a feed written
    // in pieces leaves out one that went meanwhile); under the lock.
    virtual bool current_present() { return true; }
};

class choice_collection {
public:
    virtual ~choice_collection();
    virtual std::string id() = 0;
    virtual std::string title() = 0;
    virtual std::string updated() = 0;
    virtual std::shared_ptr<choice_iterator> create_iterator() = 0;
    virtual std::shared_ptr<choice_item> find(std::string const& key) = 0;
    virtual std::string path_marker() = 0;

    // The collection URI is the text up to and including the first
    // path_marker(), or all of it when the marker does not occur.
    void set_request_uri(std::string const& text);
    std::string const& request_uri() const { return request_uri_; }
    kerrow::net::URI const& collection_uri() const { return collection_uri_; }

private:
    std::string request_uri_;
    kerrow::net::URI collection_uri_;
};

using choice_collection_ptr = std::shared_ptr<choice_collection>;

class choice_collection_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    ~choice_collection_lookup() override;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class choices_resource : public kerrow::http::buffered_resource {
public:
    // A feed is written in pieces on `loop` (the engine's).
    choices_resource(choice_collection_ptr collection, std::string key, trevo::document doc,
                     boost::asio::io_context& loop);
    ~choices_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    choice_collection_ptr collection_;
    std::string key_;
    trevo::document document_;
    boost::asio::io_context& loop_;
};

// The collection's feed, to be written in pieces (answer_feed_in_pieces);
// it takes the document lock itself and keeps the collection.
std::shared_ptr<feed_in_pieces> start_choice_feed(trevo::document const& doc, std::string const& feed_uri,
                                                  choice_collection_ptr const& collection);
void write_choice_entry_document(kerrow::http::reply& rep, choice_collection_ptr const& collection,
                                 std::string const& key);
// The parts of one entry, on its open element.
void write_choice_entry(kerrow::xml::xml_ostream_base& out, kerrow::atom::syndication::scoped_entry& entry,
                        std::shared_ptr<choice_item> const& item);

// -- GPO actions of the GPI handlers ----------------------------------------

// type "gpi", or a "plugin" child whose text is "gpi.qpx".
bool is_gpi_handler(trevo::node const& entry);
std::vector<trevo::node> gpi_handlers(trevo::node const& scheduler);
// The "out_lines" child as an unsigned decimal ("+" allowed; missing or
// empty: 0); any other text, a "-" sign included, is
// boost::bad_lexical_cast.
unsigned gpi_out_line_count(trevo::node const& handler);
// (instance name, "n=L"), (instance name, "n=H") for every line.
std::vector<std::pair<std::string, std::string>> gpo_action_list(trevo::node const& scheduler);

class gpo_action_collection : public choice_collection {
public:
    explicit gpo_action_collection(trevo::node scheduler);
    std::string id() override;
    std::string title() override;
    std::string updated() override;
    std::shared_ptr<choice_iterator> create_iterator() override;
    std::shared_ptr<choice_item> find(std::string const& key) override;
    std::string path_marker() override;

private:
    trevo::node scheduler_;
};

class gpo_action_item : public choice_item {
public:
    gpo_action_item(std::string instance, std::string action, kerrow::net::URI uri);
    std::string id() override;
    std::string title() override;
    std::string author() override;
    std::string updated() override;
    std::string summary() override;
    std::string link() override;
    std::string content() override;

private:
    std::string instance_;
    std::string action_;
    kerrow::net::URI uri_;
};

class gpo_action_iterator : public choice_iterator {
public:
    gpo_action_iterator(std::vector<std::pair<std::string, std::string>> pairs, kerrow::net::URI const& collection_uri);
    void first() override;
    bool done() override;
    void next() override;
    std::shared_ptr<choice_item> current() override;
    std::size_t count() override;

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::size_t position_ = 0;
    kerrow::net::URI const& collection_uri_;
};

// -- ticker buttons -----------------------------------------------------------

// The element grandchildren of the buttons entry, group by group.
std::vector<trevo::node> ticker_button_nodes(trevo::node const& buttons);
// The entry's path below the ancestor, without the leading "/".
std::string relative_entry_path(trevo::node const& ancestor, trevo::node const& entry);
bool is_grandchild_of(trevo::node const& ancestor, trevo::node const& entry);
// The "actionid" of the button's "ref" child, else the default.
std::string ticker_action_id(trevo::node const& button, std::string const& default_id);

class ticker_action_collection : public choice_collection {
public:
    explicit ticker_action_collection(trevo::node buttons);
    std::string id() override;
    std::string title() override;
    std::string updated() override;
    std::shared_ptr<choice_iterator> create_iterator() override;
    std::shared_ptr<choice_item> find(std::string const& key) override;
    std::string path_marker() override;

private:
    trevo::node buttons_;
};

class ticker_action_item : public choice_item {
public:
    ticker_action_item(trevo::node button, std::string title, kerrow::net::URI uri);
    std::string id() override;
    std::string title() override;
    std::string author() override;
    std::string updated() override;
    std::string summary() override;
    std::string link() override;
    std::string content() override;

private:
    trevo::node button_;
    std::string title_;
    kerrow::net::URI uri_;
};

class ticker_action_iterator : public choice_iterator {
public:
    ticker_action_iterator(std::vector<trevo::node> buttons, trevo::node buttons_entry,
                           kerrow::net::URI const& collection_uri);
    void first() override;
    bool done() override;
    void next() override;
    std::shared_ptr<choice_item> current() override;
    std::size_t count() override;
    // The button is still two levels below the buttons entry.
    bool current_present() override;

private:
    std::vector<trevo::node> buttons_;
    std::size_t position_ = 0;
    trevo::node buttons_entry_;
    kerrow::net::URI const& collection_uri_;
};

} // namespace tollary::plugin::webhall
