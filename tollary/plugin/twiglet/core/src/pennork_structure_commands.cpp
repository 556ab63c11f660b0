// Pennork commands that change the shape of the tree: insert and replace
// an element given as XML, copy and move elements.

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "coro/spawn.hpp"

#include "trevo/known_reference_texts.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/piecewise_release.hpp"
#include "trevo/treeutil/piecewise_walk.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"
#include "twiglet/clear_status.hpp"
#include "twiglet/off_loop.hpp"
#include "twiglet/pennork_protocol.hpp"

namespace tollary::plugin::parlex {

namespace {

namespace treeutil = trevo::treeutil;
using treeutil::node_position;

// The text before the last "/", or "/" when that is the first character.
std::string parent_path(std::string const& path) {
    auto const slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string last_step(std::string const& path) {
    auto const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a copy or a moved element goes, as the command found it on arrival.
struct placement {
    trevo::node parent;
    node_position position;
    trevo::node sibling;
    std::string parent_path;  // named in the answer when the parent has gone
    std::string sibling_path; // named in the answer when the sibling has gone
};

// Puts `n` at its place, which another client may have changed meanwhile:
// a parent no longer in the document answers as a missing one (placed
// there, `n` would leave the document with it), and so does a sibling no
// longer its child. A parent moved elsewhere takes `n` where it is now;
// one moved into `n` itself is refused by the insertion, as on arrival.
// Nothing changes when it throws.
void place(trevo::node const& n, placement const& at) {
    if (!treeutil::is_in_main_document(at.parent)) throw inexistent_error(at.parent_path);
    if (at.sibling && at.sibling->parent() != at.parent.get()) throw inexistent_error(at.sibling_path);
    treeutil::insert_node_relative(at.parent, n, at.position, at.sibling);
}

std::string const insert_usage = "Usage: insert <path> first|last|before|after ...";

} // namespace

void pennork_protocol::handle_insert(fields_t& f) { send_error(f[0], "syntax", insert_usage); }

void pennork_protocol::handle_insert_xml(fields_t const& f, nodes_t const& xml) {
    if (f.size() < 4 || xml.size() != 1) return send_error(f[0], "syntax", insert_usage);
    std::string const& path = f[2];
    if (path.empty()) return send_error(f[0], "syntax", "empty path");
    if (path.front() != '/') return send_error(f[0], "syntax", "path must start with /");
    if (path == "/") return insert_root(f, xml.front());
    trevo::node const parent = require_element(parent_path(path));
    std::string const& where = f[3];
    if (where == "before" || where == "after") return insert_before_after(parent, f, xml.front());
    if (where == "first" || where == "last") return insert_first_last(parent, f, xml.front());
    send_error(f[0], "syntax", insert_usage);
}

void pennork_protocol::insert_first_last(trevo::node const& parent, fields_t const& f, trevo::node const& element) {
    if (!parent || f.size() != 4 || (f[3] != "last" && f[3] != "first"))
        return send_error(f[0], "syntax", "Usage: insert <path> first|last <xml>");
    treeutil::insert_node_relative(parent, element, treeutil::str_to_node_position(f[3]), {});
    reply(f, {"ok", treeutil::name(element)});
}

void pennork_protocol::insert_before_after(trevo::node const& parent, fields_t const& f,
                                           trevo::node const& element) {
    static std::string const usage = "Usage: insert <path> before|after <sibling> <xml>";
    if (f.size() != 5) return send_error(f[0], "syntax", usage);
    trevo::node const sibling = treeutil::find_child_element(parent, f[4]);
    if (!sibling) return send_error(f[0], "inexistent", treeutil::path(parent) + "/" + f[4]);
    if (f[3] != "before" && f[3] != "after") return send_error(f[0], "syntax", usage);
    treeutil::insert_node_relative(parent, element, treeutil::str_to_node_position(f[3]), sibling);
    reply(f, {"ok", treeutil::name(element)});
}

void pennork_protocol::insert_root(fields_t const& f, trevo::node const& element) {
    if (f.size() != 4) return insert_first_last({}, f, element);
    if (f[3] != "last" && f[3] != "first")
        return send_error(f[0], "syntax", "the only valid locations for root node are \"first\" and \"last\"");
    if (document_->first_child())
        return send_error(f[0], "not_allowed", "root node already exists - there can only be one");
    document_->insert_before(element, {});
    reply(f, {"ok", "/"});
}

void pennork_protocol::handle_replace(fields_t& f) { send_error(f[0], "syntax", "Usage: replace <path> <xml>"); }

void pennork_protocol::handle_replace_xml(fields_t const& f, nodes_t const& xml) {
    if (f.size() != 3 || xml.size() != 1) return send_error(f[0], "syntax", "Usage: replace <path> <xml>");
    trevo::node old = find_element(f[2]);
    if (!old) return handle_insert_xml({f[0], "insert", f[2], "last"}, xml);
    trevo::node const& element = xml.front();
    old->parent()->replace_child(old, element);
    reply(f, {"ok", treeutil::name(element)});
    // What it replaced goes as a deleted element does.
    release_behind_reply(std::move(old));
}

void pennork_protocol::handle_copy(fields_t& f) {
    static std::string const usage = "Usage: copy <source-path> <dest-path> first|last|before|after [sibling]";
    if (f.size() != 5 && f.size() != 6) return send_error(f[0], "syntax", usage);
    trevo::node const source = require_element(f[2]);
    std::string const& destination = f[3];
    if (destination == "/") return send_error(f[0], "not_allowed", "copy to root not allowed.");
    std::string const parent_text = parent_path(destination);
    trevo::node const parent = require_element(parent_text);
    node_position const position = treeutil::str_to_node_position(f[4]);
    trevo::node sibling;
    if (f.size() == 6) {
        if (position != node_position::before && position != node_position::after)
            return send_error(f[0], "syntax", usage);
        sibling = treeutil::find_child_element(parent, f[5]);
        if (!sibling) return send_error(f[0], "inexistent", parent_text + "/" + f[5]);
    } else if (position != node_position::first && position != node_position::last) {
        return send_error(f[0], "syntax", usage);
    }
    schedule::sequencer const e = engine();
    if (!e ||
        treeutil::count_descendants(source.get(), command_pieces.copy_at_once + 1) <= command_pieces.copy_at_once) {
        trevo::node const copy = treeutil::copy(source);
        copy->set_attribute("name", last_step(destination));
        clear_status(copy);
        treeutil::insert_node_relative(parent, copy, position, sibling);
        return reply(f, {"ok", treeutil::name(copy)});
    }
    // A large copy is made on a thread of its own from the snapshot of the
    // source as it is now; nobody sees it until it is placed, in one
    // insertion on the loop, where the command found the place on arrival
    // (`place`: one gone meanwhile answers as missing).
    trevo::const_node_data_ptr const snapshot = source->create_snapshot();
    placement at{parent, position, sibling, parent_text, parent_text + "/" + (f.size() == 6 ? f[5] : std::string())};
    auto made = std::make_shared<trevo::node>();
    auto references = std::make_shared<std::vector<trevo::node>>();
    auto failure = std::make_shared<std::string>();
    boost::asio::io_context& io = e.asio();
    loop_strand const strand = boost::asio::make_strand(io);
    // Placed once the copy is made (the pieces wait for it until then).
    auto const copy_then = [snapshot, made, references, failure, name = last_step(destination), doc = document_, strand,
                            made_hook = command_pieces.copy_made](kerrow::resume_pieces const& go) {
        coro::spawn(on_strand{strand}, [snapshot, made, references, failure, go, name, doc, strand,
                                        made_hook](coro::yield_context yield) {
            run_off_loop(yield, strand, "control copy", [&] {
                try {
                    *made = treeutil::copy(snapshot, doc);
                    (*made)->set_attribute("name", name);
                    // One walk of the copy: its status values and its references.
                    treeutil::piecewise_walk(*made).step(static_cast<std::size_t>(-1), [&](trevo::node const& n) {
                        clear_status_of(n);
                        if (trevo::is_reference_text(n.get())) references->push_back(n);
                    });
                    // What the tests' hook throws fails the copy, as a
                    // failure of the copy itself would.
                    if (made_hook) made_hook();
                } catch (std::exception const& error) {
                    *failure = error.what();
                    made->reset();
                } catch (...) {
                    // Nothing may leave the copy's thread: the command
                    // answers the failure.
                    *failure = "unknown error";
                    made->reset();
                }
            });
            // The insertion and its listeners run on the loop's own stack.
            go();
        });
        return true;
    };
    work_later(
        [made, references, failure, at = std::move(at), doc = document_, id = f[0], &io](pennork_protocol* answer_to,
                                                                                         piece_deadline) {
            if (!*made) throw std::runtime_error(*failure);
            // The insertion's listeners take the copy's references as found
            // on its thread, not by a walk of the copy here.
            trevo::known_reference_texts const known(*made, std::move(*references));
            try {
                place(*made, at);
            } catch (...) {
                // Nobody else holds the unplaced copy: its nodes go in pieces.
                trevo::treeutil::release_in_pieces(std::move(*made), doc, io);
                throw;
            }
            if (answer_to) answer_to->reply({id}, {"ok", treeutil::name(*made)});
            return true;
        },
        io, copy_then);
}

void pennork_protocol::handle_move(fields_t& f) {
    static std::string const usage = "Usage: move <old-path> <new-path> first|last|before|after [sibling] ...";
    node_position const position =
        f.size() >= 5 ? treeutil::str_to_node_position(f[4]) : node_position::unknown;
    if (position == node_position::unknown) return send_error(f[0], "syntax", usage);
    trevo::node const element = require_element(f[2]);
    std::string const& destination = f[3];
    if (destination == "/")
        return send_error(f[0], "not_allowed", "move to root not allowed. Use the replace command.");
    std::string const parent_text = parent_path(destination);
    trevo::node const parent = require_element(parent_text);
    trevo::node sibling;
    if (position == node_position::before || position == node_position::after) {
        if (f.size() < 6) return send_error(f[0], "syntax", usage);
        sibling = treeutil::find_child_element(parent, f[5]);
        if (!sibling) return send_error(f[0], "inexistent", parent_text + "/" + f[5]);
    }
    schedule::sequencer const e = engine();
    if (!e ||
        treeutil::count_descendants(element.get(), command_pieces.move_at_once + 1) <= command_pieces.move_at_once) {
        clear_status(element);
        treeutil::insert_node_relative(parent, element, position, sibling);
        return reply(f, {"ok", treeutil::name(element)});
    }
    // The status values below the element emptied about a millisecond at a
    // time, then the move itself. The element and the place are those the
    // command found on arrival: an element deleted meanwhile is not put
    // back, and a parent or sibling gone answers as a missing one (`place`).
    auto walk = std::make_shared<treeutil::piecewise_walk>(element);
    placement at{parent, position, sibling, parent_text, parent_text + "/" + (sibling ? f[5] : std::string())};
    work_later(
        [walk, element, at = std::move(at), id = f[0], source = f[2]](pennork_protocol* answer_to,
                                                                      piece_deadline until) {
            if (!clear_status_until(*walk, until)) return false;
            if (!treeutil::is_in_main_document(element)) throw inexistent_error(source);
            place(element, at);
            if (answer_to) answer_to->reply({id}, {"ok", treeutil::name(element)});
            return true;
        },
        e.asio());
}

} // namespace tollary::plugin::parlex
