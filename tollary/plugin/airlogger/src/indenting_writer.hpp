#pragma once

#include <ostream>
#include <string>

#include "webhall_core/simple_json.hpp"

namespace tollary::simple_json {

// Lays a compact writer's output out one member a line, four spaces a
// level, one space after each colon.
class indenting_writer : public compact_writer {
public:
    explicit indenting_writer(std::ostream& out) : compact_writer(out) {}

    void line_break() override { out() << '\n' << std::string(4 * depth_, ' '); }
    void indent() override { ++depth_; }
    void dedent() override {
        if (depth_ > 0) --depth_;
    }
    void pad(unsigned count) override { out() << std::string(count, ' '); }

private:
    unsigned depth_ = 0;
};

} // namespace tollary::simple_json
