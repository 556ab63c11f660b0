#include "zarn_service/zarn_handler.hpp"

#include "zarn_service/transfer.hpp"
#include "zarn_service/waits.hpp"

#include "coro/spawn.hpp"

#include "kerrow/curl_core.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "trevo/smart_replace.hpp"
#include "trevo/treeutil/paths.hpp"

#include <stdexcept>
#include <utility>

namespace tollary::plugin::quenby {

namespace tu = trevo::treeutil;

namespace {

kerrow::http::mime_type const& trevo_element_type() {
    static kerrow::http::mime_type const type("application", "vnd.morvane.trevoelement+xml");
    return type;
}

void set_status(std::vector<trevo::node> const& nodes, std::string const& value) {
    for (auto const& n : nodes)
        if (n) n->set_attribute("status", value);
}

} // namespace

zarn_handler::zarn_handler(kerrow::logger_ptr logger, trevo::document doc, std::string prefix, service_collection entry,
                           kerrow::weak_task_serializer serializer, unsigned eviction_delay,
                           std::shared_ptr<kerrow::curl_core> curl, bool insecure)
    : logger_(std::move(logger)), doc_(std::move(doc)), entry_(std::move(entry)), prefix_(std::move(prefix)),
      curl_(std::move(curl)), serializer_(serializer), eviction_delay_(eviction_delay), parsers_(doc_, logger_),
      insecure_(insecure), coroutines_(serializer) {
    logger_->log(40, "name_space: " + prefix_ + "\n");
    if (trevo::node n = namespace_entry()) n->set_attribute("backing", "transient");
}

zarn_handler::~zarn_handler() {
    coroutines_.shutdown();
    parsers_.stop();
}

trevo::node zarn_handler::namespace_entry() { return tu::acquire_entry(doc_.as_node(), prefix_); }

zarn_handler::pending_request const* zarn_handler::find_request(std::string const& id) const {
    auto it = requests_.find(id);
    return it == requests_.end() ? nullptr : &it->second;
}

// -- demands -------------------------------------------------------------------

void zarn_handler::async_fetch(std::string const& path, trevo::node target) {
    // A removed or missing target cannot serve as the base of an absolute path.
    if (tu::exists_in_memory(doc_.as_node(), path)) {
        logger_->log(20, "path: " + path + " already exists.\n");
        return;
    }
    if (path.compare(0, prefix_.size(), prefix_) != 0) {
        logger_->log(20, "Unexpected path: '" + path + "' does not start with prefix '" + prefix_ + "'.\n");
        return;
    }
    std::size_t const start = path.find_first_not_of('/', prefix_.size());
    if (start == std::string::npos) {
        logger_->log(20, "Unexpected path: '" + path + "' names no element below prefix '" + prefix_ + "'.\n");
        return;
    }
    std::string const id = path.substr(start);
    pending_request& request = requests_[id];
    request.waiting_nodes.push_back(std::move(target));
    if (request.in_progress) return;
    request.in_progress = true;
    if (request.forget_token) {
        *request.forget_token = false;
        request.forget_token.reset();
    }
    request_element(id);
}

void zarn_handler::request_element(std::string const& id) {
    if (in_flight_ <= transfer_limit)
        start_request(id);
    else
        queue_request(id);
}

void zarn_handler::queue_request(std::string const& id) { queue_.push_back(id); }

void zarn_handler::start_request(std::string const& id) {
    ++in_flight_;
    coro::spawn(coroutines_, [this, id](coro::yield_context yield) { fetch_element(id, yield); });
}

void zarn_handler::start_queued_requests() {
    if (in_flight_ <= transfer_limit && !queue_.empty()) {
        std::string const id = std::move(queue_.front());
        queue_.pop_front();
        start_request(id);
    }
    if (logger_->should_log(95)) logger_->write(95, "outstanding: '" + std::to_string(queue_.size()) + "'.\n");
}

void zarn_handler::transfer_ended() {
    --in_flight_;
    start_queued_requests();
}

// -- outcomes ------------------------------------------------------------------

void zarn_handler::request_succeeded(std::string const& id) {
    auto it = requests_.find(id);
    if (it == requests_.end()) return;
    // Out of the table first: a listener of the status may ask again.
    std::vector<trevo::node> const nodes = std::move(it->second.waiting_nodes);
    requests_.erase(it);
    set_status(nodes, "");
}

void zarn_handler::request_failed(std::string const& id) {
    auto it = requests_.find(id);
    if (it == requests_.end()) return;
    std::vector<trevo::node> const nodes = it->second.waiting_nodes;
    set_status(nodes, "error");
    it = requests_.find(id);
    if (it == requests_.end()) return;
    pending_request& request = it->second;
    if (request.retry_pending) {
        request.retry_pending = false;
        request_element(id);
        return;
    }
    request.in_progress = false;
    auto token = std::make_shared<bool>(true);
    request.forget_token = token;
    coro::spawn(coroutines_, [this, id, token](coro::yield_context yield) { forget_request(id, token, yield); });
}

void zarn_handler::forget_request(std::string const& id, std::shared_ptr<bool> const& token,
                                  coro::yield_context const& yield) {
    try {
        wait_minutes(serializer_, 10, yield);
        if (!*token) return;
        logger_->log(80, "Forgetting failed request for element " + id + "\n");
        requests_.erase(id);
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (std::exception const& e) {
        logger_->log(20, "Forgetting the failed request for element " + id + " failed: " + e.what() + "\n");
    }
}

// -- the changelog's operations ---------------------------------------------------

void zarn_handler::retry_element(std::string const& id) {
    auto it = requests_.find(id);
    if (it == requests_.end()) return;
    pending_request& request = it->second;
    if (request.in_progress) {
        request.retry_pending = true;
        return;
    }
    request.in_progress = true;
    if (request.forget_token) {
        *request.forget_token = false;
        request.forget_token.reset();
    }
    request_element(id);
}

void zarn_handler::refresh_element(std::string const& id) {
    trevo::node const space = namespace_entry();
    if (space && tu::find_child_element(space, id)) request_element(id);
}

void zarn_handler::remove_element(std::string const& id) {
    trevo::node const space = namespace_entry();
    if (!space) return;
    trevo::node child = tu::find_child_element(space, id);
    if (!child) return;
    space->remove_child(child);
    release_later(std::move(child));
}

void zarn_handler::release_later(trevo::node removed) {
    auto held = std::make_shared<trevo::node>(std::move(removed));
    if (!kerrow::add_task(serializer_, [held] { held->reset(); }, "zarn_handler: release removed element"))
        held->reset();
}

// -- eviction ------------------------------------------------------------------

void zarn_handler::ref_removed(std::string const& path, trevo::node) {
    if (eviction_delay_ == 0) return;
    coro::spawn(coroutines_, [this, path](coro::yield_context yield) { evict_element(path, yield); });
}

void zarn_handler::evict_element(std::string const& path, coro::yield_context const& yield) {
    wait_seconds(serializer_, eviction_delay_, yield);
    coroutines_.dispatch([this, path] { evict_now(path); });
}

void zarn_handler::evict_now(std::string const& path) {
    try {
        trevo::path_prefix_mapper* const mapper = trevo::get_path_prefix_mapper(doc_);
        if (!mapper) {
            logger_->log(20, "No path_prefix_mapper found on this document");
            return;
        }
        if (!mapper->get_all_listeners_with_prefix(path).empty()) return;
        if (!tu::exists_in_memory(doc_.as_node(), path)) return;
        trevo::node entry = tu::get_entry(doc_.as_node(), path);
        if (!entry) return;
        if (trevo::node parent = trevo::node(entry->parent())) {
            parent->remove_child(entry);
            release_later(std::move(entry));
        }
    } catch (std::exception const& e) {
        logger_->log(20, "Evicting " + path + " failed: " + e.what() + "\n");
    }
}

// -- one fetch -------------------------------------------------------------------

void zarn_handler::fetch_element(std::string const& id, coro::yield_context const& yield) {
    bool slot_held = true;
    auto give_slot_back = [&] {
        if (!slot_held) return;
        slot_held = false;
        transfer_ended();
    };
    try {
        std::string url;
        try {
            url = entry_.fill_uri_template(id).string();
        } catch (kerrow::net::invalid_port_number_exception const&) {
            logger_->log(20, "Invalid URI generated from template: '" + entry_.template_text() + "' with " +
                                 entry_.id() + "='" + id + "'\n");
            fail_later(id);
            give_slot_back();
            return;
        }
        curl_transfer const transfer = make_request(url, insecure_);
        if (logger_->should_log(95)) logger_->write(95, "Requesting " + id + " (" + url + ")\n");
        boost::system::error_code ec;
        perform_request(curl_, transfer.handle, yield[ec]);
        give_slot_back();
        if (logger_->should_log(95)) logger_->write(95, "Got answer for " + id + "\n");
        if (ec != make_error_code(CURLE_OK)) {
            logger_->log(20, "Failed to fetch element '" + id + "': " + ec.message() + ".\n");
            fail_later(id);
            return;
        }
        long const status = transfer.handle->response_code();
        if (status != 200) {
            logger_->log(20, "Failed to fetch element '" + id + "': HTTP code: " + std::to_string(status) + "(" +
                                 url + ")\n");
            fail_later(id);
            return;
        }
        parsers_.parse(std::move(*transfer.body), [coroutines = coroutines_, this, id, url](trevo::node parsed) {
            coroutines.dispatch([this, id, url, parsed = std::move(parsed)]() mutable {
                place_element(id, url, parsed);
                parsed.reset();
            });
        });
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (curl::easy_exception const& e) {
        logger_->log(20, "Failed to fetch element '" + id + "': " + e.message + ".\n");
        give_slot_back();
        fail_later(id);
    } catch (std::exception const& e) {
        logger_->log(20, "Failed to fetch element '" + id + "': " + e.what() + ".\n");
        give_slot_back();
        fail_later(id);
    }
}

void zarn_handler::fail_later(std::string const& id) {
    coroutines_.dispatch([this, id] {
        try {
            request_failed(id);
        } catch (std::exception const& e) {
            logger_->log(20, "Reporting the failed request for element " + id + " failed: " + e.what() + "\n");
        }
    });
}

void zarn_handler::place_element(std::string const& id, std::string const& url, trevo::node const& parsed) {
    try {
        // The element may have been parsed on a pool thread: its
        // complaint is already logged; the node is detached until here.
        if (!parsed) {
            logger_->log(20, "Failed to parse TREVO xml for element '" + id + "'(" + url + ")\n");
            request_failed(id);
            return;
        }
        std::string const name = parsed->get_entry_name();
        if (name != id) {
            logger_->log(20, "Expected ID to be '" + id + "', got '" + name + "' (" + url + ")\n");
            request_failed(id);
            return;
        }
        trevo::node const space = namespace_entry();
        if (!space) throw std::runtime_error("the namespace entry " + prefix_ + " cannot be made");
        if (trevo::node existing = tu::find_child_element(space, id)) {
            trevo::smart_replace(existing, parsed);
            if (entry_.type() == trevo_element_type())
                trevo::acquire_element_changed_multicaster(doc_)->element_modified(tu::path(existing));
        } else {
            space->insert_before(parsed, trevo::node::null);
        }
        request_succeeded(id);
    } catch (std::exception const& e) {
        logger_->log(20, "Failed to place element '" + id + "': " + e.what() + ".\n");
        request_failed(id);
    }
}

} // namespace tollary::plugin::quenby
