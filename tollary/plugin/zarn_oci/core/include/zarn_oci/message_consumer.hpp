#pragma once

// The database handler's consumer of the queue client: each message from
// the database's queue (a type, an element id, an operation and the
// element's XML or image) becomes a change of the handler's part of the
// tree; the client's connection state becomes the `status` of the
// handler's `namespace` entry.
//
// Types: 0, 100, 200, 400, 500 carry element XML ("INSERT" or "UPDATE":
// add or update the element); 101 and 201 carry an image ("INSERT" or
// "UPDATE": set the element's image); "DELETE" of any type removes the
// element when enable_delete is "yes". Operations are compared exactly.
// Without a rule the identifier picks the accepted types ("element" 100,
// 101; "template" 200, 101; "extid" 400; "master_template" 500; none for
// others); with a rule the queue's subscription filters and every message
// is taken.
//
// Threads: the callbacks run on the queue client's threads and read only
// what the constructor copied, so they take no lock. The XML is parsed
// there into a detached element; only tasks on the engine's shared event
// loop touch the live tree, each under the document lock, in message order.

#include <memory>
#include <string>

#include "dbapi/queuecourier.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "zarn_oci/handler_settings.hpp"

namespace tollary::plugin {

using storeback::queuecourier::mqmessage_impl;

class message_consumer : public storeback::queuecourier::dbmessage_consumer {
public:
    // Logs (level 40) whether it filters locally or by the rule.
    message_consumer(settings_map settings, trevo::document document, std::shared_ptr<kerrow::asyncore> event_loop,
                     kerrow::logger_ptr logger, trevo::node entry);

    void message(std::shared_ptr<mqmessage_impl> m) override;
    // Status "error: <text>" on the entry (level 20 line).
    void error(std::string const& text) override;
    // Status "good" (level 40 line).
    void connected() override;
    // Status "message_consumer disconnected from database.\n" (level 40).
    void disconnected() override;

    // The setting "rule" is empty.
    bool uses_local_filtering() const;
    bool accepts(mqmessage_impl const& m) const;
    // enable_push "yes", and push_filter empty or equal to the element's
    // attribute "subcategory".
    bool push_wanted(trevo::node const& element) const;

private:
    std::string setting(char const* key) const;
    void error_line(std::string const& text) const;

    settings_map const settings_;
    trevo::document const document_;
    bool const verbose_;
    std::shared_ptr<kerrow::asyncore> const event_loop_;
    kerrow::logger_ptr const logger_;
    trevo::node const entry_;
};

// The operation is exactly "INSERT" or "UPDATE".
bool is_insert_or_update(mqmessage_impl const& m);

// Task "dbhandler: add ad node": an element already below the namespace
// root is merged (its "image" kept); a new one is appended when somebody
// listens at or below its path or `push` is set, else nothing happens.
// `announce`: element_modified of "<ns>/<id>" after the change.
void post_add_element(std::shared_ptr<kerrow::asyncore> const& event_loop, trevo::node const& element,
                      trevo::document const& document, std::string const& name_space, std::string const& id_text,
                      bool push, bool announce);
// Task "dbhandler: aq image": the text of the element's child "image"
// (made when missing); an element that is not there stays missing.
void post_element_image(std::shared_ptr<kerrow::asyncore> const& event_loop, std::string const& image,
                        trevo::document const& document, std::string const& name_space, std::string const& id_text);
// Task "dbhandler: remove ad node".
void post_remove_element(std::shared_ptr<kerrow::asyncore> const& event_loop, trevo::document const& document,
                         std::string const& name_space, std::string const& id_text);

// A path listener at "<ns>/<id>" or below it. Under the document lock.
bool has_path_listener(trevo::document const& document, std::string const& name_space, std::string const& id_text);

} // namespace tollary::plugin
