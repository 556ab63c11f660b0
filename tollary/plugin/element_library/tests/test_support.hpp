/*
 * Gives tests a way from a document node to a live element, and from there to values they can
 * compare. A node goes through the creator into a shared element whose name and description are
 * attributes, while log lines collect in a string the test can read back. A visitor turns the
 * overload an element picks into a word. The helpers share no state with one another, so a test
 * makes its own set.
 */
#pragma once

// A locked document made from XML, a memory logger and a small element
// kind with the creator that wraps nodes in it, for the library's tests.

#include <memory>
#include <string>

#include "element_library/command_map.hpp"
#include "element_library/element_collection_impl.hpp"
#include "element_library/runnable_element.hpp"
#include "kerrow/log/logger.hpp"
#include "locked_xml_document.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::testing {

using trevo_test::test_document;

struct memory_logger {
    // Both members are built before the body runs, so the target is there to attach. A copy shares
    // the target and the logger with the original.
    explicit memory_logger(int level = 100) : logger(std::make_shared<kerrow::line_logger>("element", level)) {
        logger->set_log_target(target);
    }
    std::string text() const { return target->text(); }
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger;
};

// The element kind of the tests; the real kinds come with the factories.
class test_element : public runnable_element {
public:
    using runnable_element::runnable_element;
    void set_description(std::string const& text) override { set_attribute("description", text); }
    std::string get_name() const override { return get_attribute("name"); }
    // Calls no overload, so visited_kind gives an empty string for this kind.
    void accept(std::shared_ptr<generic_element_visitor>) override {}
};

inline std::shared_ptr<test_element> make_test_element(trevo::node const& n, std::string const& collection_path = {},
                                                       std::shared_ptr<command_map const> commands = nullptr,
                                                       std::shared_ptr<kerrow::logger_base> logger = nullptr) {
    // An element made without commands gets a new map of its own; a null logger is passed on as it
    // is.
    if (!commands) commands = std::make_shared<qor_action_command_map>();
    return std::make_shared<test_element>(n, std::move(commands), collection_path, std::move(logger));
}

inline element_creator test_element_creator(std::shared_ptr<kerrow::logger_base> logger = nullptr) {
    // The logger is captured by value, so the creator and its copies keep it alive.
    return [logger](trevo::node const& n, std::string const& path) -> std::shared_ptr<generic_element> {
        return make_test_element(n, path, nullptr, logger);
    };
}

// Names the overload an element's accept chose.
class recording_visitor : public generic_element_visitor {
public:
    void visit(group_element&) override { seen = "group"; }
    void visit(videowall_element&) override { seen = "videowall"; }
    void visit(composite_element&) override { seen = "composite"; }
    void visit(video_element&) override { seen = "video"; }
    void visit(weather_element&) override { seen = "weather"; }
    void visit(playlist_element&) override { seen = "playlist"; }
    void visit(sarkel_4layer_element&) override { seen = "sarkel_4layer"; }
    void visit(sarkel_simple_element&) override { seen = "sarkel_simple"; }
    void visit(ref_element&) override { seen = "ref"; }
    void visit(null_element&) override { seen = "null"; }
    std::string seen;
};

inline std::string visited_kind(generic_element& e) {
    // A new visitor for each call, so no word is left from an earlier element; v is still held
    // here after accept takes its copy.
    auto v = std::make_shared<recording_visitor>();
    e.accept(v);
    return v->seen;
}

} // namespace tollary::plugin::testing
