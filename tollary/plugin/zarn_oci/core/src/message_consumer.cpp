#include "zarn_oci/message_consumer.hpp"

#include "trevo/document_lock.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "trevo/treeutil/xml.hpp"
#include "zarn_oci/element_documents.hpp"
#include "zarn_oci/status_tasks.hpp"

namespace tollary::plugin {

namespace {

bool carries_element(int type) { return type == 0 || type == 100 || type == 200 || type == 400 || type == 500; }
bool carries_image(int type) { return type == 101 || type == 201; }

} // namespace

message_consumer::message_consumer(settings_map settings, trevo::document document,
                                   std::shared_ptr<kerrow::asyncore> event_loop, kerrow::logger_ptr logger,
                                   trevo::node entry)
    : settings_(std::move(settings)),
      document_(std::move(document)),
      verbose_(setting("verbose") == "yes"),
      event_loop_(std::move(event_loop)),
      logger_(std::move(logger)),
      entry_(std::move(entry)) {
    if (!logger_ || !logger_->should_log(40)) return;
    if (uses_local_filtering())
        logger_->write(40, "Using local filtering of AQ messages.\n");
    else
        logger_->write(40, "Using mq rule: '" + setting("rule") + "' for filtering of AQ messages.\n");
}

std::string message_consumer::setting(char const* key) const {
    auto it = settings_.find(key);
    return it == settings_.end() ? std::string() : it->second;
}

void message_consumer::error_line(std::string const& text) const {
    if (logger_ && logger_->should_log(20)) logger_->write(20, "message_consumer: error : " + text);
}

bool message_consumer::uses_local_filtering() const { return setting("rule").empty(); }

bool message_consumer::accepts(mqmessage_impl const& m) const {
    if (!uses_local_filtering()) return true;
    std::string const identifier = setting("identifier");
    if (identifier == "element") return m.type == 100 || m.type == 101;
    if (identifier == "template") return m.type == 200 || m.type == 101;
    if (identifier == "extid") return m.type == 400;
    if (identifier == "master_template") return m.type == 500;
    return false;
}

bool message_consumer::push_wanted(trevo::node const& element) const {
    if (setting("enable_push") != "yes") return false;
    std::string const filter = setting("push_filter");
    return filter.empty() || element->get_attribute("subcategory") == filter;
}

bool is_insert_or_update(mqmessage_impl const& m) { return m.operation == "INSERT" || m.operation == "UPDATE"; }

void message_consumer::message(std::shared_ptr<mqmessage_impl> m) {
    if (!m || !accepts(*m)) return;
    if (verbose_ && logger_ && logger_->should_log(40))
        logger_->write(40, "Message received: db_handler: AQ Client received message: [type: '" +
                               std::to_string(m->type) + "', id: '" + std::to_string(m->id) + "', msg: '" + m->msg +
                               "', operation: '" + m->operation + "', data: '" + m->data + "'].\n\n");
    std::string const id_text = std::to_string(m->id);
    std::string const name_space = setting("name_space");
    std::string const path = name_space + "/" + id_text;
    if (carries_element(m->type) && is_insert_or_update(*m)) {
        if (m->data.empty()) {
            error_line("failed during message queue                   client based update. Received empty xml "
                       "content in                    message from message queue\n.");
            return;
        }
        trevo::node element;
        {
            kerrow::scoped_logger_context context(logger_);
            element = trevo::treeutil::xml_to_element(document_, m->data);
        }
        if (!element) {
            error_line("failed during message queue client based update. Received invalid xml content from message "
                       "from message queue. Element with path: '" +
                       path + "' does probably contain invalid xml in the database\n.");
            return;
        }
        if (setting("identifier") == "master_template") convert_deprecated_refs(element, logger_);
        element->set_attribute("name", id_text);
        element->set_attribute("payload_uri", make_payload_uri(settings_, id_text).string());
        post_add_element(event_loop_, element, document_, name_space, id_text, push_wanted(element), m->type == 100);
        return;
    }
    if (carries_image(m->type) && is_insert_or_update(*m)) {
        if (m->data.empty()) {
            error_line("failed during message queue client based update. Received empty image content in message "
                       "from message queue\n.");
            return;
        }
        post_element_image(event_loop_, m->data, document_, name_space, id_text);
        return;
    }
    if (m->operation == "DELETE" && setting("enable_delete") == "yes")
        post_remove_element(event_loop_, document_, name_space, id_text);
}

void message_consumer::error(std::string const& text) {
    error_line("received error from message queue client. Details: '" + text + "'\n");
    if (entry_) post_set_attribute(event_loop_, entry_, "status", "error: " + text);
}

void message_consumer::connected() {
    if (logger_ && logger_->should_log(40)) logger_->write(40, "message_consumer connected to database.\n");
    if (entry_) post_set_attribute(event_loop_, entry_, "status", "good");
}

void message_consumer::disconnected() {
    std::string const text = "message_consumer disconnected from database.\n";
    if (logger_ && logger_->should_log(40)) logger_->write(40, text);
    if (entry_) post_set_attribute(event_loop_, entry_, "status", text);
}

bool has_path_listener(trevo::document const& document, std::string const& name_space, std::string const& id_text) {
    // Listeners watch absolute paths; a name space written without its
    // leading "/" names the same place.
    std::string path = name_space + "/" + id_text;
    if (path.front() != '/') path.insert(0, "/");
    trevo::path_prefix_mapper const* mapper = trevo::get_path_prefix_mapper(document);
    return mapper && !mapper->get_all_listeners_with_prefix(path).empty();
}

void post_add_element(std::shared_ptr<kerrow::asyncore> const& event_loop, trevo::node const& element,
                      trevo::document const& document, std::string const& name_space, std::string const& id_text,
                      bool push, bool announce) {
    if (!event_loop) return;
    event_loop->add_task(
        [element, document, name_space, id_text, push, announce] {
            trevo::document_lock lock(document);
            trevo::node const root = namespace_root(name_space, document);
            if (!root) return;
            if (trevo::node const existing{root->child(id_text)}) {
                merge_element(existing, element);
            } else if (has_path_listener(document, name_space, id_text) || push) {
                root->insert_before(element, trevo::node::null);
            } else {
                return;
            }
            if (announce)
                trevo::acquire_element_changed_multicaster(document)->element_modified(name_space + "/" + id_text);
        },
        "dbhandler: add ad node");
}

void post_element_image(std::shared_ptr<kerrow::asyncore> const& event_loop, std::string const& image,
                        trevo::document const& document, std::string const& name_space, std::string const& id_text) {
    if (!event_loop) return;
    event_loop->add_task(
        [image, document, name_space, id_text] {
            trevo::document_lock lock(document);
            trevo::node const root = namespace_root(name_space, document);
            if (!root) return;
            trevo::node const entry(root->child(id_text));
            if (!entry || entry->type() != trevo::node_types::element_node) return;
            trevo::node holder(entry->child("image"));
            if (!holder) {
                holder = document->create_element("entry");
                holder->set_attribute("name", "image");
                entry->insert_before(holder, trevo::node::null);
            }
            if (holder->type() != trevo::node_types::element_node) return;
            trevo::node text(holder->first_child());
            if (!text) {
                text = document->create_text_node("");
                holder->insert_before(text, trevo::node::null);
            }
            // A first child that is an element cannot hold the text.
            if (text->type() != trevo::node_types::text_node) return;
            text->value(image);
        },
        "dbhandler: aq image");
}

void post_remove_element(std::shared_ptr<kerrow::asyncore> const& event_loop, trevo::document const& document,
                         std::string const& name_space, std::string const& id_text) {
    if (!event_loop) return;
    event_loop->add_task(
        [document, name_space, id_text] {
            trevo::document_lock lock(document);
            trevo::node const root = namespace_root(name_space, document);
            if (!root) return;
            if (trevo::node const entry{root->child(id_text)}) root->remove_child(entry);
        },
        "dbhandler: remove ad node");
}

} // namespace tollary::plugin
