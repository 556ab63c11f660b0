#include "webhall_core/simple_json.hpp"

#include "kerrow/core/json_text.hpp"

namespace tollary::simple_json {

compact_writer::~compact_writer() = default;

void compact_writer::string_value(std::string_view value) {
    out_ << '"' << kerrow::escape_json_text(value) << '"';
}

object_scope::object_scope(compact_writer& w) : writer_(w) {
    writer_.raw("{");
    writer_.indent();
}

object_scope::~object_scope() { close(); }

void object_scope::key(std::string_view name) {
    if (!first_) writer_.raw(",");
    first_ = false;
    writer_.line_break();
    writer_.raw("\"");
    writer_.raw(name);
    writer_.raw("\":");
    writer_.pad(1);
}

void object_scope::close() {
    if (!open_) return;
    open_ = false;
    writer_.dedent();
    writer_.line_break();
    writer_.raw("}");
}

} // namespace tollary::simple_json
