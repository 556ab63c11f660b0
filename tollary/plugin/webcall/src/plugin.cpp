// The plug-in "webcall": each item sends the HTTP request its element
// describes (`method`, `uri`, optional `headers` and `body`, each flattened
// for the item) through the handler's own client, which follows no
// redirect; the item ends at once. The reply runs the children of
// `on_response`, a failure those of `on_failure` (http_logic_dispatcher).

#include <memory>
#include <stdexcept>
#include <string>

#include "http_logic_dispatcher.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/curl_core.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri.hpp"
#include "kerrow/protocols/http/client.hpp"
#include "kerrow/protocols/http/http_error.hpp"
#include "kerrow/protocols/http/request.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

// The request of an item while it is open: letting go of it (the item
// ends or is deactivated first) cancels the request.
class open_request : public tollary::schedule::item_data {
public:
    explicit open_request(kerrow::disposable_ptr request) : request_(std::move(request)) {}

private:
    kerrow::scoped_dispose request_;
};

bool is_blank_text(tollary::trevo::node const& n) {
    if (n->type() != tollary::trevo::node_types::text_node) return false;
    return n->value().find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

class webcall_actor : public tollary::schedule::actor_impl {
public:
    // A request description that cannot be sent.
    class webcall_error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    webcall_actor(tollary::schedule::sequencer const& engine, tollary::trevo::node const& entry)
        : actor_impl(entry), logger_(engine.get_logger(entry)),
          core_(std::make_shared<kerrow::curl_core>(logger_, engine.asio())),
          client_(std::make_shared<kerrow::protocols::http::client>(core_)) {
        client_->follow_redirect(false);
        // A server that accepts and never answers would hold the request,
        // its connection and its item for ever.
        client_->set_timeout(engine.http_client_timeout());
    }

    void pre(tollary::schedule::item i) override { i.move_to_run_queue(); }

    void run(tollary::schedule::item i) override {
        tollary::trevo::node const element = i.element();
        if (!element) return;
        kerrow::protocols::http::request request;
        try {
            request = build_request(i);
        } catch (webcall_error const& e) {
            return refuse("Invalid webcall: ", e.what(), element);
        } catch (kerrow::net::invalid_port_number_exception const& e) {
            return refuse("Invalid webcall uri: ", e.what(), element);
        }
        auto dispatcher = std::make_shared<http_logic_dispatcher>(i);
        kerrow::disposable_ptr open;
        try {
            // The client's own lines about the request go to this handler's log.
            kerrow::scoped_logger_context context(logger_);
            open = client_->request(std::move(request), dispatcher);
        } catch (kerrow::http::http_error const& e) {
            // A header field that would break the message, or a method that
            // is no token: refused before anything is sent.
            return refuse("Invalid webcall: ", e.what(), element);
        }
        i.set_actor_data(std::make_shared<open_request>(std::move(open)));
    }

    void post(tollary::schedule::item) override {}

private:
    // The request of the item's element; the body, the headers and the URI
    // are built before the method, so their errors come first.
    static kerrow::protocols::http::request build_request(tollary::schedule::item const& i) {
        tollary::trevo::node const element = i.element();
        auto entry = [&](char const* name) { return tollary::trevo::treeutil::get_entry(element, name); };

        std::string body;
        if (auto b = entry("body")) body = i.flatten_children(b);

        kerrow::protocols::rfc822_headers headers;
        if (auto h = entry("headers")) {
            for (auto field = h->first_child(); field; field = field->next_sibling()) {
                if (is_blank_text(field)) continue;
                if (field->type() != tollary::trevo::node_types::element_node || field->name() != "field")
                    throw webcall_error("Incorrect header specification, <headers> can only hold <field> elements.");
                auto const name = field->child("name");
                auto const value = field->child("value");
                if (!name || !value) throw webcall_error("Incorrect header specification, value or name missing.");
                std::string field_name = i.flatten_children(name);
                if (field_name.empty())
                    throw webcall_error("Incorrect header specification. header name cannot be empty");
                headers.insert(std::move(field_name), i.flatten_children(value));
            }
        }

        auto const uri_entry = entry("uri");
        if (!uri_entry) throw webcall_error("URI not specified.");
        kerrow::net::uri uri(i.flatten_children(uri_entry));

        auto const method_entry = entry("method");
        if (!method_entry) throw webcall_error("Method not specified.");
        std::string method = i.flatten_children(method_entry);

        if (!body.empty() && headers.find("content-type") == headers.end())
            throw webcall_error("Request body needs Content-Type header specification.");
        return kerrow::protocols::http::request(std::move(method), std::move(uri), std::move(headers),
                                                std::move(body));
    }

    void refuse(char const* head, char const* text, tollary::trevo::node const& element) const {
        if (!logger_ || !logger_->should_log(20)) return;
        logger_->write(20, std::string(head) + text + "\n" + "Request was:\n" +
                               tollary::trevo::treeutil::element_to_xml(element));
    }

    kerrow::logger_ptr logger_;
    // The client goes before its core.
    std::shared_ptr<kerrow::curl_core> core_;
    std::shared_ptr<kerrow::protocols::http::client> client_;
};

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("webcall", tollary::plugin::make_actor_handler<webcall_actor>("webcall_actor"))
        .handler("webcall", "webcall")
        .initialize_actor("webcall", "webcall");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
