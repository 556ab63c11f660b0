#include "vdcp_core/vdcp_session.hpp"

#include <cstdlib>
#include <utility>

#include "element_library/command_dispatcher.hpp"
#include "element_library/command_map.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/errors.hpp"
#include "element_library/finds_in_pieces.hpp"
#include "element_library/generic_element.hpp"
#include "element_library/handler_collection.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/core/error_text.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"
#include "trevo/treeutil/text.hpp"
#include "vdcp_core/frame.hpp"

namespace tollary::plugin::vdcp {

namespace tu = trevo::treeutil;

vdcp_session::vdcp_session(kerrow::logger_ptr logger)
    : logger_(std::move(logger)), timer_(*this, kerrow::weak_task_serializer()) {}

vdcp_session::vdcp_session(schedule::sequencer const& engine, trevo::node const& settings, kerrow::logger_ptr logger)
    : context_(engine.create_context(settings)), loop_(engine.shared_asyncore()), doc_(settings->get_document()),
      settings_(settings), logger_(std::move(logger)), timer_(*this, engine.get_task_serializer()) {
    trevo::document_lock lock(doc_);
    force_extended_ = tu::acquire_child_element_text(settings_, "force_extended_mode_for_status_command", "no") == "yes";
    if (entry_text(settings_, "vdcp_constant_delay") == "yes" &&
        check_constant_delay(context_, engine, doc_, logger_)) {
        context_.set_variable("vdcp_constant_delay", "yes");
        constant_delay_ = true;
        std::string const text = tu::acquire_child_element_text(settings_, "cueing_duration_seconds", "0.0");
        char* end = nullptr;
        double seconds = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || !(seconds >= 0) || seconds > 86400.0 * 365) seconds = 0;
        timer_.set_duration(kerrow::timedelta::milliseconds(static_cast<std::int64_t>(seconds * 1000.0)));
    }
    try {
        std::shared_ptr<command_map const> commands;
        if (constant_delay_) {
            auto map = std::make_shared<qor_action_command_map>();
            map->set_commands("prepare_take;read", {"prepare_take", "read"});
            commands = map;
        }
        collection_ = create_handler_element_collection(settings_, commands, logger_);
        dispatcher_ = std::make_unique<command_dispatcher>(settings_, collection_);
    } catch (element_collection_error const&) {
        log(20, "Could not set up the element collection.\n");
        collection_.reset();
        dispatcher_.reset();
    }
    build_command_table();
    // The index of the IDs read in pieces from now: the first DELETE ID or
    // cue would read the whole collection in its one hold of the lock, so
    // those wait for it.
    if (std::shared_ptr<kerrow::asyncore> const loop = loop_.lock())
        prepare_finds_in_pieces(
            collection_, doc_, loop->get_io_service(),
            [this, alive = std::weak_ptr<bool>(alive_)] {
                if (!alive.lock()) return;
                finds_ready_ = true;
                std::vector<std::function<void()>> const waiting = std::move(waiting_for_finds_);
                waiting_for_finds_.clear();
                for (auto const& start : waiting) start();
            },
            logger_);
    else
        finds_ready_ = true;
}

vdcp_session::~vdcp_session() = default;

void vdcp_session::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}

void vdcp_session::register_command(std::shared_ptr<vdcp_command> command) {
    for (std::uint16_t key : command->keys()) commands_[key] = command;
}

void vdcp_session::dispatch(unsigned char cmd1, unsigned char cmd2, std::string const& data,
                            schedule::moment const& received, reply_handler done) {
    auto it = commands_.find(vdcp_key(cmd1, cmd2));
    if (it == commands_.end()) {
        std::string const c1(1, static_cast<char>(cmd1)), c2(1, static_cast<char>(cmd2));
        std::string const text = "No VDCP command [CMD1=" + hex_bytes(c1) + ", CMD2=" + hex_bytes(c2) + "]. " +
                                 " Returning NAK with the \"UNDEFINED ERROR\". \n";
        log(50, text);
        set_status(text);
        done(nak_undefined_command);
        return;
    }
    // Held while it runs: a command may rebind its own key.
    std::shared_ptr<vdcp_command> command = it->second;
    auto start = [this, cmd1, cmd2, command, data, received, done = std::move(done)]() mutable {
        auto const answered = std::make_shared<bool>(false);
        reply_handler once = [command, done = std::move(done), answered](std::string reply) {
            if (!std::exchange(*answered, true)) done(std::move(reply));
        };
        // Whatever the command throws, now or (waiting for the index) from
        // the loop, the automation hears of it and the next frame is served.
        try {
            detect_variable_length_id(cmd1);
            set_status("good");
            command->start(data, received, once);
        } catch (...) {
            std::string const c1(1, static_cast<char>(cmd1)), c2(1, static_cast<char>(cmd2));
            refuse(once, "VDCP command [CMD1=" + hex_bytes(c1) + ", CMD2=" + hex_bytes(c2) + "]",
                   std::current_exception());
        }
    };
    // A lookup now would read the rest of the index at once; the commands
    // after a waiting one keep their order behind it.
    if (!finds_ready_ && (command->looks_up_ids() || !waiting_for_finds_.empty())) {
        waiting_for_finds_.push_back(std::move(start));
        return;
    }
    start();
}

void vdcp_session::refuse(reply_handler const& done, std::string const& what, std::exception_ptr const& error) const {
    log(20, what + " failed: " + kerrow::error_text(error) + ". Returning NAK.\n");
    done(nak_failed_command);
}

void vdcp_session::set_status(std::string const& text) {
    if (!settings_) return;
    trevo::document_lock lock(doc_);
    if (settings_->get_attribute("status") != text) settings_->set_attribute("status", text);
}

void vdcp_session::set_port_state(std::uint32_t bits) {
    word_ = (word_ & (bits | ~0x77u)) | (bits & 0xffu);
    update_idle();
}

void vdcp_session::set_cue_state(std::uint32_t bits) {
    word_ = (word_ & (bits | ~0x28u)) | (bits & 0x28u);
    update_idle();
}

void vdcp_session::update_idle() {
    if ((word_ & 0x3eu) == 0)
        word_ |= status_bits::idle;
    else
        word_ &= ~status_bits::idle;
}

bool vdcp_session::has_element_collection() const {
    if (collection_) return true;
    log(20, "No valid element collection set up.\n");
    return false;
}

bool vdcp_session::contains(std::string const& id) const {
    if (!has_element_collection()) return false;
    trevo::document_lock lock(doc_);
    return collection_->contains(id);
}

bool vdcp_session::delete_id(std::string const& id) {
    if (!has_element_collection()) return false;
    log(95, "Attempting to delete '" + id + "'.\n");
    try {
        trevo::document_lock lock(doc_);
        // The collections remove nothing quietly; a missing ID is an error here.
        trevo::node element;
        if (std::shared_ptr<generic_element> const found = collection_->find_element(id)) element = found->get_node();
        if (!element) throw element_collection_not_found("No element for: " + id);
        collection_->remove_element(id);
        // A large element goes a piece at a time beside the next commands.
        if (std::shared_ptr<kerrow::asyncore> const loop = loop_.lock())
            tu::release_in_pieces(std::move(element), doc_, loop->get_io_service());
        log(50, "Deletion successful.\n");
        return true;
    } catch (element_collection_error const&) {
        std::string const text = "No id '" + id + "' available. Deletion not performed.";
        log(50, text + "\n");
        set_status(text);
        set_bits(status_bits::id_not_found);
        return false;
    }
}

std::string vdcp_session::element_property(std::string const& id, std::string const& attribute) const {
    if (!collection_ || id.empty()) return "";
    trevo::document_lock lock(doc_);
    return collection_->get_element(id)->get_node()->get_attribute(attribute);
}

std::string vdcp_session::asset_xml(std::string const& id) const {
    if (!collection_ || id.empty()) return "";
    trevo::document_lock lock(doc_);
    trevo::node const n = collection_->get_element(id)->get_node();
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node && c->name() == "asset_xml")
            return tu::simple_flatten(trevo::node(c));
    return "";
}

std::string vdcp_session::format_id(std::string const& id) const {
    if (variable_length_) return std::string(1, static_cast<char>(id.size() & 0xff)) + id;
    if (id.size() >= 8) return id;
    return id + std::string(8 - id.size(), ' ');
}

void vdcp_session::detect_variable_length_id(unsigned char cmd1) {
    unsigned const type = cmd1 >> 4;
    variable_length_ = type == 0x8 || type == 0xA || type == 0xB || type == 0xD;
    if (variable_length_) log(95, "The current command is using variable length ID\n");
}

bool vdcp_session::check_id(std::string const& id) {
    if (id.empty()) {
        std::string const text = "Empty ID is given.";
        set_status(text);
        log(20, text + "\n");
        set_bits(status_bits::illegal_value);
        return false;
    }
    if (!contains(id)) {
        std::string const text = "The given ID, " + id + ", is not found.";
        set_status(text);
        log(20, text + "\n");
        set_bits(status_bits::id_not_found);
        return false;
    }
    return true;
}

void vdcp_session::clear_cue() {
    cued_id.clear();
    set_cue_state(0);
    timer_.cancel();
}

std::string entry_text(trevo::node const& n, std::string const& name) {
    if (!n) return "";
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node && c->name() == name)
            return tu::simple_flatten(trevo::node(c));
    return "";
}

} // namespace tollary::plugin::vdcp
