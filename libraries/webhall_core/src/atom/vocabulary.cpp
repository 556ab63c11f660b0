// The Atom and AtomPub element handlers: which children each element
// takes, what reaches the client handlers and which checks are made.

#include "webhall_core/atom/detail.hpp"

namespace atom::detail {
namespace {

// Turns the parse events of an Atom or AtomPub document into calls on client handlers.
// atom_document picks the handler for the root; from there a start_element compares the child's
// name with the qualified names below and returns the handler for that child, and required
// children are checked in end_element. Plain-text children go through accumulators, links and
// categories are read from their attributes at once, and most handlers offer names they do not
// know to the client as custom elements. A feed shares one flag with its entries, by which an
// entry without an author tells the feed that the feed needs one.
std::string atom_name(std::string_view local) { return std::string(ATOM_NS) + "|" + std::string(local); }
std::string app_name(std::string_view local) { return std::string(APP_NS) + "|" + std::string(local); }

// A key is the namespace, a bar and the local name, so "title" becomes ATOM_NS|title. The same
// local name under APP_NS would give a different key.
const std::string ATOM_ID = atom_name("id"), ATOM_TITLE = atom_name("title"), ATOM_UPDATED = atom_name("updated"),
                  ATOM_PUBLISHED = atom_name("published"), ATOM_GENERATOR = atom_name("generator"),
                  ATOM_ICON = atom_name("icon"), ATOM_LOGO = atom_name("logo"), ATOM_RIGHTS = atom_name("rights"),
                  ATOM_SUBTITLE = atom_name("subtitle"), ATOM_AUTHOR = atom_name("author"),
                  ATOM_CONTRIBUTOR = atom_name("contributor"), ATOM_ENTRY = atom_name("entry"),
                  ATOM_FEED = atom_name("feed"), ATOM_LINK = atom_name("link"), ATOM_CATEGORY = atom_name("category"),
                  ATOM_CONTENT = atom_name("content"), ATOM_NAME = atom_name("name"), ATOM_URI = atom_name("uri"),
                  ATOM_EMAIL = atom_name("email"), APP_SERVICE = app_name("service"),
                  APP_WORKSPACE = app_name("workspace"), APP_COLLECTION = app_name("collection"),
                  APP_ACCEPT = app_name("accept"), APP_CATEGORIES = app_name("categories");

// Last resort for a name the calling handler does not know. The client gets the name and the
// attributes as a map; a handler it returns is wrapped in a proxy, and on null the element is
// discarded. client is dereferenced unchecked, so callers must rule out null first.
template <class Client>
xml_handler* custom_or_discard(error_target* target, Client* client, const char* name, const char** attributes) {
    if (auto custom = client->create_custom_handler(name, attributes_to_map(attributes)))
        return new handler_proxy(target, custom);
    return new discard(target);
}

// An absent attribute leaves its field empty, so the rules cannot tell it from one that is present
// but empty.
struct link_fields {
    std::string href, rel, hreflang, type, length, title;
};

// Steps through the array in pairs, name at a[0] and value at a[1], until a null name; a null
// array gives empty fields. {"href", "/a", "rel", "edit", null} gives href "/a" and rel "edit".
// Other attribute names are passed over.
link_fields read_link(const char** attributes) {
    link_fields f;
    for (auto a = attributes; a && a[0]; a += 2) {
        std::string_view n(a[0]);
        if (n == "href")
            f.href = a[1];
        else if (n == "rel")
            f.rel = a[1];
        else if (n == "hreflang")
            f.hreflang = a[1];
        else if (n == "type")
            f.type = a[1];
        else if (n == "length")
            f.length = a[1];
        else if (n == "title")
            f.title = a[1];
    }
    return f;
}

struct category_fields {
    std::string term, scheme, label;
};

// Same walk as read_link. {"term", "news", null} leaves scheme and label empty, which
// category_rule accepts.
category_fields read_category(const char** attributes) {
    category_fields f;
    for (auto a = attributes; a && a[0]; a += 2) {
        std::string_view n(a[0]);
        if (n == "term")
            f.term = a[1];
        else if (n == "scheme")
            f.scheme = a[1];
        else if (n == "label")
            f.label = a[1];
    }
    return f;
}

// The rules that the vocabulary handlers share.
class structural : public xml_handler {
public:
    using xml_handler::xml_handler;

protected:
    // Only href is required. All the data sits in the attributes, so the client is called as soon
    // as the element opens and its content is discarded. Without href the client hears nothing of
    // the link.
    template <class Client>
    xml_handler* link_rule(Client* client, const char** attributes) {
        auto f = read_link(attributes);
        if (f.href.empty()) {
            report("Invalid link in entry.");
            return nullptr;
        }
        // The order differs from that of link_fields, and all six are strings, so a swapped pair
        // would still compile.
        client->link(f.href, f.rel, f.type, f.hreflang, f.title, f.length);
        return new discard(target());
    }
    // Shared by entries, feeds and app_categories. An empty term counts as a missing one; scheme
    // and label are passed on even when empty.
    template <class Client>
    xml_handler* category_rule(Client* client, const char** attributes) {
        auto f = read_category(attributes);
        if (f.term.empty()) {
            report("A category must be specify a term.");
            return nullptr;
        }
        client->category(f.term, f.scheme, f.label);
        return new discard(target());
    }
    // Starts the handler for a text child. seen is the calling handler's own flag for that child,
    // and op is the client method that the accumulator is given together with the client.
    template <class Client>
    xml_handler* simple(bool& seen, Client* client, void (Client::*op)(const std::string&), const char* label) {
        // Allowed once: a repetition is reported and skipped.
        if (seen) {
            report(std::string(label) + " already redefined, ignoring.");
            return nullptr;
        }
        // Set when the element opens, before any text is read, so an empty title still counts as
        // present in the end_element checks.
        seen = true;
        return new accumulator<Client>(target(), client, op);
    }
};

// Serves authors and contributors alike. start_element uses the client without a null test, so
// objects are made through person_or_discard, which filters out null.
class atom_person : public structural {
public:
    atom_person(error_target* target, person_handler* client) : structural(target), client_(client) {}

    xml_handler* start_element(const char* name, const char** attributes) override {
        if (name_matches(name, ATOM_NAME))
            return simple(name_, client_.get(), &person_handler::name, "name");
        if (name_matches(name, ATOM_URI))
            return simple(uri_, client_.get(), &person_handler::uri, "uri");
        if (name_matches(name, ATOM_EMAIL))
            return simple(email_, client_.get(), &person_handler::email, "email");
        return custom_or_discard(target(), client_.get(), name, attributes);
    }
    // Only the name is mandatory; the uri_ and email_ flags just stop repetitions.
    void end_element() override {
        if (!name_)
            report("Person construct must contain a name.");
    }

private:
    // Owned here, while accumulators for the children get the bare pointer, so this handler has to
    // outlive them.
    std::unique_ptr<person_handler> client_;
    bool name_ = false, uri_ = false, email_ = false;
};

// A null person means that the client does not want this one: its element is discarded, and no
// error is reported.
xml_handler* person_or_discard(error_target* target, person_handler* person) {
    if (person)
        return new atom_person(target, person);
    return new discard(target);
}

// Used for an entry inside a feed and for one that is the document root. feed_authors tells them
// apart: it points to the feed's flag in the first case and is null in the second.
class atom_entry : public structural {
public:
    atom_entry(error_target* target, entry_handler* client, bool* feed_authors)
        : structural(target), client_(client), feed_authors_(feed_authors) {}

    xml_handler* start_element(const char* name, const char** attributes) override {
        auto c = client_.get();
        // Tested at every child, since the constructor accepts a null client. The pointer is used
        // freely below this point.
        if (!c) {
            report("Failed to create entry handler.");
            return nullptr;
        }
        if (name_matches(name, ATOM_ID))
            return simple(id_, c, &entry_handler::id, "id");
        if (name_matches(name, ATOM_TITLE))
            return simple(title_, c, &entry_handler::title, "title");
        if (name_matches(name, ATOM_UPDATED))
            return simple(updated_, c, &entry_handler::updated, "updated");
        if (name_matches(name, ATOM_PUBLISHED))
            return simple(published_, c, &entry_handler::published, "published");
        if (name_matches(name, ATOM_RIGHTS))
            return simple(rights_, c, &entry_handler::rights, "rights");
        if (name_matches(name, ATOM_AUTHOR)) {
            // Set before the client is asked, so an author counts even if the client returns null
            // for it. There is no repetition check: every author element leads to a new author()
            // call.
            author_ = true;
            return person_or_discard(target(), c->author());
        }
        if (name_matches(name, ATOM_CONTRIBUTOR))
            return person_or_discard(target(), c->contributor());
        if (name_matches(name, ATOM_LINK))
            return link_rule(c, attributes);
        if (name_matches(name, ATOM_CATEGORY))
            return category_rule(c, attributes);
        if (name_matches(name, ATOM_CONTENT))
            return content_rule(attributes);
        return custom_or_discard(target(), c, name, attributes);
    }

    // Runs the checks that need the whole entry. published_ and rights_ are not looked at, as they
    // serve only to catch repetitions.
    void end_element() override {
        if (!id_)
            report("Entry missing id tag.");
        if (!title_)
            report("Entry missing title tag.");
        if (!updated_)
            report("Entry missing updated tag.");
        // Inside a feed a missing author is not yet an error, because the feed's own author may
        // come later in the document. The entry clears the flag and leaves the verdict to
        // atom_feed::end_element; a root entry has no feed to fall back on and reports at once.
        if (!author_) {
            if (feed_authors_)
                *feed_authors_ = false;
            else
                report("Entry missing author tag.");
        }
    }

private:
    // The type defaults to "text" when the attribute is absent. It is passed to the client in both
    // cases below, and for inline content it also selects the proxy.
    xml_handler* content_rule(const char** attributes) {
        auto type = attribute_or_default(attributes, "type", "text");
        // src means that the content lies elsewhere: the client gets the reference and the type,
        // content() is not called, and the element is given the handler for empty elements.
        if (auto src = find_attribute(attributes, "src")) {
            client_->content_src(src, type);
            return new empty(target());
        }
        auto custom = client_->content(type);
        if (!custom)
            return new discard(target());
        // The client's handler is the same for both kinds; only the wrapper differs, with
        // handler_proxy for XML content and handler_proxy_text for everything else.
        if (classify_content_type(type) == content_kind::xml)
            return new handler_proxy(target(), custom);
        return new handler_proxy_text(target(), custom);
    }

    std::unique_ptr<entry_handler> client_;
    // Not owned. It points into the enclosing atom_feed, which must outlive this handler, or is
    // null.
    bool* feed_authors_;
    bool id_ = false, title_ = false, updated_ = false, published_ = false, rights_ = false, author_ = false;
};

// Works like atom_entry with more single-use children, and passes its entries the address of
// all_entries_have_author_.
class atom_feed : public structural {
public:
    atom_feed(error_target* target, feed_handler* client) : structural(target), client_(client) {}

    xml_handler* start_element(const char* name, const char** attributes) override {
        auto c = client_.get();
        if (!c) {
            report("Failed to create feed handler.");
            return nullptr;
        }
        if (name_matches(name, ATOM_ID))
            return simple(id_, c, &feed_handler::id, "id");
        if (name_matches(name, ATOM_UPDATED))
            return simple(updated_, c, &feed_handler::updated, "updated");
        if (name_matches(name, ATOM_TITLE))
            return simple(title_, c, &feed_handler::title, "title");
        if (name_matches(name, ATOM_GENERATOR))
            return simple(generator_, c, &feed_handler::generator, "generator");
        if (name_matches(name, ATOM_ICON))
            return simple(icon_, c, &feed_handler::icon, "icon");
        if (name_matches(name, ATOM_LOGO))
            return simple(logo_, c, &feed_handler::logo, "logo");
        if (name_matches(name, ATOM_RIGHTS))
            return simple(rights_, c, &feed_handler::rights, "rights");
        if (name_matches(name, ATOM_SUBTITLE))
            return simple(subtitle_, c, &feed_handler::subtitle, "subtitle");
        if (name_matches(name, ATOM_AUTHOR)) {
            author_ = true;
            return person_or_discard(target(), c->author());
        }
        if (name_matches(name, ATOM_CONTRIBUTOR))
            return person_or_discard(target(), c->contributor());
        // An entry for which the client returns null is discarded unseen, so it cannot clear the
        // author flag either.
        if (name_matches(name, ATOM_ENTRY)) {
            if (auto entry = c->entry())
                return new atom_entry(target(), entry, &all_entries_have_author_);
            return new discard(target());
        }
        if (name_matches(name, ATOM_LINK))
            return link_rule(c, attributes);
        if (name_matches(name, ATOM_CATEGORY))
            return category_rule(c, attributes);
        return custom_or_discard(target(), c, name, attributes);
    }

    // Of the flags, only id, title, updated and author matter here; the others just catch
    // repetitions.
    void end_element() override {
        if (!id_)
            report("Feed missing id tag.");
        if (!title_)
            report("Feed missing title tag.");
        if (!updated_)
            report("Feed missing updated tag.");
        // Has to wait for the end, when all entries have been read. With two entries, one of them
        // lacking an author, the flag is false and the feed needs its own author; a feed with no
        // entries passes, as the flag is still true.
        if (!author_ && !all_entries_have_author_)
            report("Feed, or all its entries, must have an author.");
    }

private:
    std::unique_ptr<feed_handler> client_;
    bool id_ = false, title_ = false, updated_ = false, generator_ = false, icon_ = false, logo_ = false,
         rights_ = false, subtitle_ = false, author_ = false;
    // Starts true and is only ever cleared, by atom_entry::end_element, so one entry without an
    // author settles it.
    bool all_entries_have_author_ = true;
};

// Reads the inline categories of a collection and hands them to the collection's own client,
// through the same rule as in feeds and entries.
class app_categories : public structural {
public:
    app_categories(error_target* target, collection_handler* client) : structural(target), client_(client) {}
    xml_handler* start_element(const char* name, const char** attributes) override {
        if (name_matches(name, ATOM_CATEGORY))
            return category_rule(client_, attributes);
        return new empty(target());
    }

private:
    // Borrowed from the enclosing app_collection, which owns it and has to live longer than this
    // handler.
    collection_handler* client_;
};

class app_collection : public structural {
public:
    app_collection(error_target* target, collection_handler* client) : structural(target), client_(client) {}
    xml_handler* start_element(const char* name, const char** attributes) override {
        auto c = client_.get();
        if (!c) {
            report("Failed to create collection handler.");
            return nullptr;
        }
        if (name_matches(name, ATOM_TITLE))
            return simple(title_, c, &collection_handler::title, "title");
        // No seen flag here: a collection may list several accept elements, and each gets its own
        // accumulator.
        if (name_matches(name, APP_ACCEPT))
            return new accumulator<collection_handler>(target(), c, &collection_handler::accept);
        if (name_matches(name, APP_CATEGORIES)) {
            // A list with an href is kept elsewhere, so there is nothing to read inline. It yields
            // no handler and, unlike the other null results in this class, no report.
            if (find_attribute(attributes, "href"))
                return nullptr;
            return new app_categories(target(), c);
        }
        return custom_or_discard(target(), c, name, attributes);
    }

private:
    std::unique_ptr<collection_handler> client_;
    bool title_ = false;
};

class app_workspace : public structural {
public:
    app_workspace(error_target* target, workspace_handler* client) : structural(target), client_(client) {}
    xml_handler* start_element(const char* name, const char** attributes) override {
        auto c = client_.get();
        if (!c) {
            report("Failed to create workspace handler.");
            return nullptr;
        }
        if (name_matches(name, ATOM_TITLE))
            return simple(title_, c, &workspace_handler::title, "title");
        if (name_matches(name, APP_COLLECTION)) {
            auto href = find_attribute(attributes, "href");
            // Tested first because the client needs the href to create the collection handler.
            // Only absence is an error; an empty href is passed on.
            if (!href) {
                report("Collection missing href attribute");
                return nullptr;
            }
            // The client's result is not tested here. app_collection accepts null and reports it
            // when its first child opens.
            return new app_collection(target(), c->collection(href));
        }
        return custom_or_discard(target(), c, name, attributes);
    }
    void end_element() override {
        if (!title_)
            report("Workspace missing title.");
    }

private:
    std::unique_ptr<workspace_handler> client_;
    bool title_ = false;
};

// Knows only workspaces; everything else goes to the client as a custom element. No child is
// required, so there is no end_element check.
class app_service : public structural {
public:
    app_service(error_target* target, service_handler* client) : structural(target), client_(client) {}
    xml_handler* start_element(const char* name, const char** attributes) override {
        auto c = client_.get();
        if (!c) {
            report("Failed to create service handler.");
            return nullptr;
        }
        if (name_matches(name, APP_WORKSPACE))
            return new app_workspace(target(), c->workspace());
        return custom_or_discard(target(), c, name, attributes);
    }

private:
    std::unique_ptr<service_handler> client_;
};

} // namespace

atom_document::atom_document(error_target* target, std::unique_ptr<document_factory> factory)
    : xml_handler(target), factory_(std::move(factory)) {}

// Chooses among the three possible roots and asks the factory only for the handler that matches.
// The factory's result goes on untested, since the three handlers check for null at each child.
xml_handler* atom_document::start_element(const char* name, const char**) {
    if (!factory_) {
        report("Document factory is invalid.");
        return nullptr;
    }
    if (name_matches(name, APP_SERVICE))
        return new app_service(target(), factory_->create_service_handler());
    if (name_matches(name, ATOM_FEED))
        return new atom_feed(target(), factory_->create_feed_handler());
    // The null flag pointer marks the entry as standing alone, so it must name an author itself.
    if (name_matches(name, ATOM_ENTRY))
        return new atom_entry(target(), factory_->create_entry_handler(), nullptr);
    report(std::string("Unexpected element: ") + name);
    return nullptr;
}

} // namespace atom::detail
