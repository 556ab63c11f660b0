#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "kerrow/xml/tree_consumer.hpp"
#include "kerrow/xml/xml_producer.hpp"
#include "tree_test_support.hpp"
#include "trevo/treeutil.hpp"

namespace trevo_test {

// Builds detached nodes of a document from XML events: the stand-in for
// the XML layer's reader in these tests.
class node_builder : public kerrow::xml::non_inspecting_tree_consumer {
public:
    explicit node_builder(document doc) : doc_(std::move(doc)) {}
    node result() const { return result_; }

    void start_document() override {}
    void end_document() override {}
    void start_element(std::string const& tag) override {
        node e = doc_->create_element(tag);
        if (stack_.empty())
            result_ = e;
        else
            stack_.back()->insert_before(e, node::null);
        stack_.push_back(e);
    }
    void end_element(std::string const&) override { stack_.pop_back(); }
    void add_attribute(std::string const& name, std::string const& value) override {
        stack_.back()->set_attribute(name, value);
    }
    void start_body() override {}
    void characters(std::string const& text) override {
        stack_.back()->insert_before(doc_->create_text_node(text), node::null);
    }

private:
    document doc_;
    std::vector<node> stack_;
    node result_;
};

// The shape of a tree file parser: bad XML is logged and gives null.
inline node parse_xml(document doc, std::string const& xml) {
    try {
        node_builder builder(doc);
        kerrow::xml::xml_producer producer(&builder);
        std::istringstream in(xml);
        producer.parse(in);
        return builder.result();
    } catch (kerrow::xml::parse_error const& e) {
        auto logger = kerrow::get_logger_context();
        if (logger->should_log(20)) logger->stream(20) << "XML parsing failed: " << e.what() << "\n";
        return node::null;
    }
}

// Installs the XML services for one test and puts back what was there.
class installed_services {
public:
    installed_services(treeutil::tree_file_parser parser, treeutil::backing_file_reader reader)
        : parser_(treeutil::set_tree_file_parser(std::move(parser))),
          reader_(treeutil::set_backing_file_reader(std::move(reader))) {}
    ~installed_services() {
        treeutil::set_tree_file_parser(std::move(parser_));
        treeutil::set_backing_file_reader(std::move(reader_));
    }
    installed_services(installed_services const&) = delete;
    installed_services& operator=(installed_services const&) = delete;

private:
    treeutil::tree_file_parser parser_;
    treeutil::backing_file_reader reader_;
};

// Collects every message of the current logger context while it lives.
class captured_log {
public:
    captured_log()
        : target_(std::make_shared<kerrow::memory_log_target>()), logger_(make_logger(target_)), context_(logger_) {}
    std::string text() const { return target_->text(); }

private:
    static std::shared_ptr<kerrow::line_logger> make_logger(std::shared_ptr<kerrow::memory_log_target> const& target) {
        auto logger = std::make_shared<kerrow::line_logger>("test", 50);
        logger->set_log_target(target);
        return logger;
    }

    std::shared_ptr<kerrow::memory_log_target> target_;
    std::shared_ptr<kerrow::line_logger> logger_;
    kerrow::scoped_logger_context context_;
};

inline void write_file(std::filesystem::path const& file, std::string const& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

// Children of n as "e:<entry name>" / "t:<text>", comma-separated.
inline std::string children_of(node const& n) {
    std::string s;
    for (node_impl* c = n->first_child(); c; c = c->next_sibling()) {
        if (!s.empty()) s += ',';
        s += c->type() == node_types::text_node ? "t:" + c->value() : "e:" + c->get_entry_name();
    }
    return s;
}

// Appends children from a description like "e:a,t:x,e:b" ("e" alone: an
// element "e"; "t:" with an empty text: an empty text node).
inline void add_children(tree& t, node const& parent, std::string const& description) {
    std::istringstream in(description);
    for (std::string item; std::getline(in, item, ',');) {
        if (item.rfind("t:", 0) == 0)
            t.text(item.substr(2), parent);
        else
            t.element(item.rfind("e:", 0) == 0 ? item.substr(2) : item, parent);
    }
}

} // namespace trevo_test
