// Console input in an engine of the plug-in test host: the bytes are cut
// into lines as the reader cuts its reads (a first byte gives the size of
// each read), each line is split into words and then handled as the
// console's engine side does: tree shell command first, else the line
// interpreter, with the working node inside a small subtree that is made
// afresh for every input. Lines naming the engine's own settings ("scheduler",
// "#", "..") are left out so that one input cannot take the engine apart
// for the next. Checks the line length limit and that words never hold an
// unescaped separator.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_commands.hpp"
#include "console/console_interpreter.hpp"
#include "console/line_cutter.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

namespace tu = tollary::trevo::treeutil;
using tollary::plugin::console_commands;
using tollary::plugin::console_interpreter;
using tollary::plugin::line_cutter;
using tollary::plugin::split_words;
using tollary::schedule::testing::plugin_test_host;

plugin_test_host& host() {
    static plugin_test_host* h = [] {
        auto* made = new plugin_test_host("<entry><scheduler><entry name=\"console\"/></scheduler><play/></entry>");
        made->start();
        return made;
    }();
    return *h;
}

char const* const play_xml =
    "<play><a x=\"1\">text<b>more</b></a><c/><entry name=\"d e\">\tline\nbreak</entry>"
    "<logic><entry name=\"go\"/></logic></play>";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    plugin_test_host& h = host();
    std::size_t const read_size = 1 + data[0] % 64;
    std::string const input(reinterpret_cast<char const*>(data + 1), size - 1);

    std::vector<std::string> lines;
    line_cutter cutter([&](std::string const& l) { lines.push_back(l); }, [](std::size_t) {});
    for (std::size_t at = 0; at < input.size(); at += read_size) cutter.feed(std::string_view(input).substr(at, read_size));
    cutter.finish();

    std::ostringstream out, errors;
    h.with_document([&](tollary::trevo::node root) {
        if (tollary::trevo::node old = tu::get_entry(root, "/play")) root->remove_child(old);
        h.insert("/", play_xml);
        tollary::trevo::node current = tu::get_entry(root, "/play");
        tollary::trevo::node entry = tu::get_entry(root, "/scheduler/console");
        tollary::schedule::item console_item(h.engine(), entry, tollary::schedule::moment());
        console_interpreter interpreter(console_item, errors);
        console_commands commands(out);
        for (std::string const& line : lines) {
            if (line.size() > line_cutter::longest) std::abort();
            for (std::string const& w : split_words(line))
                if (w.find(' ') != std::string::npos && line.find('"') == std::string::npos &&
                    line.find('\\') == std::string::npos)
                    std::abort();
            if (line.find("scheduler") != std::string::npos || line.find('#') != std::string::npos ||
                line.find("..") != std::string::npos)
                continue;
            if (commands.execute(line, current)) continue;
            interpreter.set_current_node(current);
            interpreter.process_text(line);
        }
        return 0;
    });
    h.settle();
    h.clear_log();
    h.clear_std_streams();
    return 0;
}
