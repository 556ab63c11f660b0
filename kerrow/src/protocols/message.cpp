#include "kerrow/protocols/message.hpp"

#include "kerrow/protocols/framing.hpp"

namespace kerrow {

message& message::start(std::string_view id) {
    text_.clear();
    fields_ = 0;
    return add_field(id);
}

message& message::add_field(std::string_view field) {
    if (fields_ != 0) text_ += ' ';
    encode_field(text_, field);
    ++fields_;
    return *this;
}

} // namespace kerrow
