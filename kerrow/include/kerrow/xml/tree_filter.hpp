#pragma once

#include "kerrow/xml/tree_consumer.hpp"

namespace kerrow::xml {

// A pipeline stage: forwards every event unchanged to its target. Filters
// override the events they change and call the base for the rest. Without
// a target the events are dropped.
class tree_filter : public virtual tree_consumer {
public:
    explicit tree_filter(tree_consumer* target = nullptr) noexcept : target_(target) {}

    void set_target(tree_consumer* target) noexcept { target_ = target; }
    tree_consumer* target() const noexcept { return target_; }

    void start_document() override;
    void end_document() override;
    void start_element(std::string const& name) override;
    void end_element(std::string const& name) override;
    void add_attribute(std::string const& name, std::string const& value) override;
    void start_body() override;
    void characters(std::string const& text) override;
    void inspect_attribute(std::string const& name, std::string const& value) override;
    void inspect_child_element(std::string const& name) override;
    void inspect_child_characters(std::string const& text) override;

private:
    tree_consumer* target_;
};

} // namespace kerrow::xml
