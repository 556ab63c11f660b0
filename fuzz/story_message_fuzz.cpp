// The story line's input in an engine of the plug-in test host. The first
// byte picks the handler's SUPER settings (separators, replacement, the
// ignore flag, the directory); the rest is chunks, each a length byte and
// that many bytes, cut into messages the way the reader cuts them. Every
// body is parsed and carried out on the tree under the document lock, and
// each CR-separated field of it goes through the SUPER line reader as
// well. Checks that the framing keeps no more than it was given and the
// limit, that no body holds an STX or ETX, and that a SUPER record's
// texts are valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kerrow/core/utf8.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "storyport/omnibus.hpp"
#include "storyport/story_message.hpp"
#include "storyport/storyport_com_driver.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

namespace omnibus = tollary::plugin::omnibus;
namespace tu = tollary::trevo::treeutil;
using tollary::schedule::testing::plugin_test_host;

plugin_test_host& host() {
    static plugin_test_host* h = [] {
        auto* made = new plugin_test_host(
            "<entry><scheduler><handler type=\"storyport\" name=\"storyport\"/></scheduler><data/><state/>"
            "<storage/></entry>");
        made->start();
        return made;
    }();
    return *h;
}

void check_utf8(std::string const& s) {
    if (!kerrow::utf8_validate(s)) std::abort();
}

void check_record(omnibus::super_record const& r) {
    check_utf8(r.template_name);
    check_utf8(r.time);
    if (r.fields.empty()) std::abort();
    for (auto const& f : r.fields) check_utf8(f);
}

struct settings_choice {
    char const* delimiters;
    char const* replacement;
    char const* ignore;
    char const* directory;
};

settings_choice const choices[] = {
    {"/", "", "no", "/data/cg/news"},
    {"/", "|", "yes", "/data/cg/news"},
    {"/;", "\xa7", "yes", "show"},
    {"//", "/", "yes", "/data/cg/x/../y"},
    {"\xe9", "ab", "yes", ""},
    {"-", "--", "yes", "/data/cg"},
    {"/", "", "yes", "../shows"},
    {" \t", "/", "yes", "/data/cg/news"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    plugin_test_host& h = host();
    settings_choice const& s = choices[data[0] % (sizeof choices / sizeof choices[0])];
    tollary::schedule::item context;
    h.with_document([&](tollary::trevo::node const& root) {
        for (char const* top : {"/data", "/state", "/storage"}) {
            tollary::trevo::node const n = tu::get_entry(root, top);
            while (n->first_child()) n->remove_child(tollary::trevo::node(n->first_child()));
        }
        tollary::trevo::node const settings = tu::get_entry(root, "/scheduler/storyport");
        tu::set_simple_text(tu::acquire_child_element(settings, "super-delimiter"), s.delimiters);
        tu::set_simple_text(tu::acquire_child_element(settings, "replace-with-delimiter"), s.replacement);
        tu::set_simple_text(tu::acquire_child_element(settings, "ignore-incorrect-mcu-events"), s.ignore);
        tu::set_simple_text(tu::acquire_child_element(settings, "directory"), s.directory);
        tu::set_simple_text(tu::acquire_child_element(settings, "unconditional-deletes"),
                            (data[0] & 0x80) ? "yes" : "no");
        context = h.engine().create_context(settings);
        return 0;
    });

    omnibus::message_framer framer;
    std::size_t at = 1;
    while (at < size) {
        std::size_t const n = std::min<std::size_t>(data[at], size - at - 1);
        std::string_view const piece(reinterpret_cast<char const*>(data + at + 1), n);
        at += 1 + n;
        std::vector<std::string> bodies;
        std::size_t const held_before = framer.held();
        framer.take(piece, [&](std::string_view body) { bodies.emplace_back(body); }, [](std::size_t) {});
        // What is held is the unfinished message: never more than the
        // limit or than came. A body never holds an STX or ETX.
        if (framer.held() > omnibus::message_framer::max_body_size) std::abort();
        if (framer.held() > held_before + piece.size()) std::abort();
        for (auto const& body : bodies)
            if (body.find(omnibus::stx) != std::string::npos || body.find(omnibus::etx) != std::string::npos)
                std::abort();
        for (auto const& body : bodies) {
            for (auto const& field : omnibus::split_fields(body)) {
                try {
                    check_record(omnibus::parse_super_line(field, s.delimiters, s.replacement));
                } catch (omnibus::bad_super_line const&) {
                }
            }
            h.with_document([&](tollary::trevo::node const&) {
                try {
                    tollary::plugin::carry_out_story_message(body, context, h.logger());
                } catch (omnibus::BadCommand const&) {
                } catch (std::exception const&) {
                    // What the reader logs and passes over.
                }
                return 0;
            });
        }
    }
    h.settle();
    h.clear_log();
    h.clear_std_streams();
    return 0;
}
