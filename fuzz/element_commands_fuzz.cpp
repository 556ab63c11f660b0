// Feeds arbitrary element XML, read by the tree's reader, to the renderer
// plug-in's command builder of each handler method. The first byte picks
// item variables and the handler's encoding. Checks: no crash, no hang and
// no undefined behaviour (reference cycles in the data end), no empty
// command, and every command text holding a NUL is refused by the sender.
#include "plexo/builder.hpp"
#include "plexo/directives.hpp"
#include "plexo_engine/command_sender.hpp"
#include "plexo_engine/plexo_exception.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/spawn.hpp>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "sequencer/item.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tp = tollary::plugin;
namespace tt = tollary::trevo;
namespace ts = tollary::schedule;

namespace {

// Sends only texts that hold a NUL. The sender is built on a null connection, so an ordinary text
// must skip it and gets just the emptiness check.
void check_commands(tp::command_list const& list) {
    for (auto const& c : list) {
        std::string const text = c->text();
        if (text.empty())
            std::abort();
        if (text.find('\0') == std::string::npos)
            continue;
        // The sender must refuse it before it reaches the (absent) connection.
        tp::plexo_util::command_sender sender(nullptr, nullptr, std::make_shared<std::atomic<bool>>(true));
        try {
            (void)sender.send(text);
        } catch (tollary::plexo_engine::plexo_exception const&) {
            continue;
        }
        // Reached only when send returned normally, meaning a NUL got through. An exception of
        // another type is not caught here and ends the run as well.
        std::abort();
    }
}

// Runs one handler method over the element. The handler is shared by all the calls for an input
// and changed in place, so the method attribute and the megalane entry are set or cleared anew
// each time.
void build_with(tt::node const& handler, tt::node const& element, std::uint8_t flags, char const* method,
                bool megalane) {
    handler->set_attribute("method", method);
    if (tt::node const m = tt::treeutil::get_entry(handler, "megalane"); m && !megalane)
        handler->remove_child(m);
    if (megalane)
        tt::treeutil::acquire_entry(handler, "megalane");
    ts::item const item(kerrow::weak_task_serializer(), element);
    // Bits 0 to 3 each add one variable; flags 5, for example, sets prefix and use_all_directors.
    if (flags & 1)
        item.set_variable("prefix", "p");
    if (flags & 2)
        item.set_variable("effective_scene", "news");
    if (flags & 4)
        item.set_variable("use_all_directors", "no");
    if (flags & 8)
        item.set_variable("plexo", "gfx");
    // Local to the call, so the commands of one method are not counted again under the next.
    std::map<std::string, bool> toggles;
    tp::plexo_directives directives;
    std::shared_ptr<tp::command_builder> builder;
    try {
        builder = tp::make_command_builder(item, handler, toggles, directives, nullptr, nullptr);
    } catch (std::exception const&) {
        return;
    }
    {
        boost::asio::io_context io;
        // build needs a yield context, hence the coroutine. Capturing by reference holds because
        // io.run() below returns before these locals go away.
        boost::asio::spawn(io, [&](coro::yield_context yield) {
            try {
                builder->build(yield);
            } catch (coro::forced_unwind const&) {
                // Boost unwinds an abandoned coroutine's stack with this exception; swallowing it
                // would break the unwinding.
                throw;
            } catch (std::exception const&) {
            }
        });
        io.run();
    }
    // Also reached after build threw, so commands gathered before the failure are checked too.
    check_commands(directives.commands);
    check_commands(directives.scene_creation_commands);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1)
        return 0;
    // Bit 4 picks the encoding and the low four go to build_with: 21 (16 + 4 + 1) gives
    // ISO-8859-1, use_all_directors and prefix.
    std::uint8_t const flags = data[0];
    std::string const text(reinterpret_cast<char const*>(data) + 1, size - 1);
    tt::scoped_document scope;
    tt::document doc = scope.document();
    tt::document_lock lock(doc);
    tt::node root = doc->create_element("r");
    doc->insert_before(root, tt::node());
    tt::node const scheduler = tt::treeutil::acquire_entry(root, "scheduler");
    tt::node const handler = tt::treeutil::acquire_entry(scheduler, "gfx");
    if (flags & 16)
        tt::treeutil::acquire_entry(handler, "encoding")->insert_before(doc->create_text_node("ISO-8859-1"), tt::node());
    tt::node element;
    try {
        element = tt::treeutil::xml_to_element(doc, text);
    } catch (std::exception const&) {
        return 0;
    }
    // The null test must come first, since type() is called through the node.
    if (!element || element->type() != tt::node_types::element_node)
        return 0;
    tt::treeutil::acquire_entry(root, "show")->insert_before(element, tt::node());
    struct method {
        char const* name;
        bool megalane;
    };
    // The empty method runs twice, without and with megalane.
    for (method const m : {method{"", false}, method{"scene_AB_mode", false}, method{"scene_copy_mode", false},
                           method{"targa_still", false}, method{"targa_still_tamber", false}, method{"", true}})
        build_with(handler, element, flags, m.name, m.megalane);
    return 0;
}
