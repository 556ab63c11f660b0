/*
 * Builds MOS messages as strings and trees, feeds them to a message handler in the same process
 * and reads back what it stored and replied. The string makers nest: items go into a story,
 * stories into a command element, and that into a mos envelope, which is parsed into the message's
 * tree. The fixture's handler works on an in-memory document and appends its replies to a vector,
 * so a test sends a message, then compares the tree through attr and children and the answers
 * through statuses. Helpers that touch the shared tree take the document lock themselves.
 */
#pragma once

// The in-process fixture of the MOS actor's tests: a document with
// /storage/playlists, a handler recording its replies, message makers.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gateway_test_support.hpp"
#include "plexogateway/messagefactory.hpp"
#include "qormos/playlist.hpp"
#include "qormos/worker.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace qormos_test {

namespace trevo = tollary::trevo;
namespace q = tollary::gateway::qormos;
using plexogateway::message_ptr;

// The strings are joined without escaping, so an id may hold slashes or dots and reaches the
// handler as written, but a markup character in it would change the element. The slug is derived
// from the id: item A1 gets the slug sA1.
inline std::string item(std::string const& id, std::string const& obj = "OBJ") {
    return "<item><itemID>" + id + "</itemID><objID>" + obj + "</objID><mosID>dev.mos</mosID><itemSlug>s" + id +
           "</itemSlug></item>";
}

// An item whose element the message itself gives (objID EMBEDDED), with
// these field elements.
inline std::string embedded_item(std::string const& id, std::string const& fields = "<f>Title</f>") {
    // The fields text is inserted as raw XML, so it has to be well formed by itself.
    return "<item><itemID>" + id + "</itemID><objID>EMBEDDED</objID><mosID>dev.mos</mosID><objSlug>E" + id +
           "</objSlug><itemEdDur>100</itemEdDur>"
           "<mosExternalMetadata><mosSchema>x/mosObj/embedded</mosSchema><mosPayload><embedded_item>"
           "<external_id>7</external_id><fields>" +
           fields + "</fields></embedded_item></mosPayload></mosExternalMetadata></item>";
}

// The items all carry the default object id; a test needing another one must write the story out
// by hand.
inline std::string story(std::string const& id, std::vector<std::string> const& items) {
    std::string s = "<story><storyID>" + id + "</storyID><storySlug>slug " + id + "</storySlug><storyNum>" + id +
                    "</storyNum>";
    for (auto const& i : items) s += item(i);
    return s + "</story>";
}

// The envelope names NCS1 and tollary.mos whatever ids the caller gives the message itself. A test
// with an empty or odd ncs id therefore varies only the message's own field, not this text.
inline std::string mos(std::string const& body) {
    return "<mos><mosID>tollary.mos</mosID><ncsID>NCS1</ncsID>" + body + "</mos>";
}

class qormos_fixture : public ::testing::Test {
protected:
    qormos_fixture() {
        // The message makers below fetch the factory through get(), so it has to be registered
        // before the first message. The members are already built at this point, with the registry
        // scope first among them.
        plexogateway::services::add(plexogateway::messagefactory::service_name,
                                    std::make_shared<plexogateway::messagefactory>());
    }
    message_ptr message(std::string const& type, std::string const& body, std::string const& ro_id,
                        std::string const& ncs = "NCS1", std::string const& mos_id = "tollary.mos") {
        // The same envelope is passed as text here and parsed into the tree below, so both views
        // of the message agree.
        auto m = plexogateway::messagefactory::get()->create_message("NCS-MOS-server", "", mos(body), ncs, mos_id,
                                                                     "", ro_id, "127.0.0.1", type);
        // The tree is made in the document the handler works on, so the lock is held while its
        // nodes are created and ends on return, before the test passes the message on.
        trevo::document_lock lock(doc.doc());
        m->set_data(trevo::treeutil::xml_to_element(doc.doc(), mos(body)));
        return m;
    }
    // The message's tree in a document of its own, as the extended MOS
    // parser makes it.
    message_ptr own_message(std::string const& type, std::string const& body, std::string const& ro_id,
                            std::string const& ncs = "NCS1", std::string const& mos_id = "tollary.mos") {
        auto m = plexogateway::messagefactory::get()->create_message("NCS-MOS-server", "", mos(body), ncs, mos_id, "",
                                                                     ro_id, "127.0.0.1", type);
        // The document handle is declared before the lock, so on return the lock is released first
        // and the handle goes after it.
        trevo::document own(new trevo::memory_document());
        trevo::document_lock lock(own);
        m->set_data(trevo::treeutil::xml_to_element(own, mos(body)));
        return m;
    }
    // `own_document`: parsed as own_message does.
    message_ptr ro_create(std::string const& ro_id, std::string const& stories, std::string const& type = "roCreate",
                          bool own_document = false) {
        // The type serves as both message type and element name, which is how roReplace shares
        // this maker with roCreate.
        std::string const body =
            "<" + type + "><roID>" + ro_id + "</roID><roSlug>Show</roSlug>" + stories + "</" + type + ">";
        return own_document ? own_message(type, body, ro_id) : message(type, body, ro_id);
    }
    std::string attr(std::string const& path, std::string const& name) {
        trevo::node n = doc.at(path);
        return n ? n->get_attribute(name) : std::string("<none>");
    }
    // A missing path and a node without children both give an empty list, so a test that needs the
    // node to exist must check that separately.
    std::vector<std::string> children(std::string const& path) {
        std::vector<std::string> out;
        trevo::document_lock lock(doc.doc());
        trevo::node n = trevo::treeutil::get_entry(doc.root(), path);
        for (trevo::node c = n ? trevo::node(n->first_child()) : trevo::node(); c; c = c->next_sibling())
            out.push_back(c->get_entry_name());
        return out;
    }
    // Gives one entry per reply, in order, and an empty string for a reply without a roStatus, so
    // the size still equals the number of replies. The opening tag is 10 characters long: with it
    // at 0 and OK inside, the closing tag is at 12, and substr(10, 2) yields OK.
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (auto const& r : replies) {
            std::string const t = r->str(false);
            auto a = t.find("<roStatus>");
            auto b = t.find("</roStatus>");
            out.push_back(a == std::string::npos ? "" : t.substr(a + 10, b - a - 10));
        }
        return out;
    }

    // Member order matters: members are destroyed in reverse, so the handler goes before the
    // replies and the document it refers to, and the registry goes last.
    gateway_test::registry_scope registry;
    // The logic branch lies outside the playlists; tests check that /logic/x is still there after
    // messages whose ids try to climb out of their playlist.
    gateway_test::xml_document doc{R"(<entry><entry name="storage"><entry name="playlists"/></entry>)"
                                   R"(<entry name="logic"><entry name="x"/></entry></entry>)"};
    std::vector<message_ptr> replies;
    q::message_handler handler{doc.doc(), "QORMOS", [this](message_ptr const& m) { replies.push_back(m); }};
};

// An empty list gives an empty string. The comma depends on the text so far, so an empty first
// name leaves no trace: an empty name followed by A gives just A.
inline std::string join(std::vector<std::string> const& v) {
    std::string out;
    for (auto const& x : v) out += (out.empty() ? "" : ",") + x;
    return out;
}

} // namespace qormos_test
