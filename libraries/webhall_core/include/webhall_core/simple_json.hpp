#pragma once

// A small streaming JSON writer for objects of string members. The compact
// writer writes no whitespace; a derived writer lays the text out through
// four hooks (line_break, indent, dedent, pad), which object_scope calls at
// fixed points:
//
//   std::ostringstream out;
//   tollary::simple_json::compact_writer w(out);
//   {
//       tollary::simple_json::object_scope o(w);
//       o.string_member("title", "News");   // {"title":"News"}
//   }
//
// Keys are written as given (callers use their own fixed names); string
// values are escaped so that the result is valid JSON whatever the bytes.

#include <ostream>
#include <string_view>

namespace tollary::simple_json {

class compact_writer {
public:
    explicit compact_writer(std::ostream& out) : out_(out) {}
    compact_writer(compact_writer const&) = delete;
    compact_writer& operator=(compact_writer const&) = delete;
    virtual ~compact_writer();

    virtual void line_break() {}
    virtual void indent() {}
    virtual void dedent() {}
    virtual void pad(unsigned count) { (void)count; }

    // A string value in double quotes, escaped as kerrow::escape_json_text
    // does.
    void string_value(std::string_view value);
    void raw(std::string_view text) { out_ << text; }
    std::ostream& out() noexcept { return out_; }

private:
    std::ostream& out_;
};

// One object: "{" and indent when opened; dedent, line_break and "}" when
// closed (explicitly or at the end of the scope).
class object_scope {
public:
    explicit object_scope(compact_writer& w);
    object_scope(object_scope const&) = delete;
    object_scope& operator=(object_scope const&) = delete;
    ~object_scope();

    // "," unless first, line_break, the quoted key (not escaped), ":" and
    // pad(1); the value is written next by the caller.
    void key(std::string_view name);
    void string_member(std::string_view name, std::string_view value) {
        key(name);
        writer_.string_value(value);
    }
    void close();

private:
    compact_writer& writer_;
    bool first_ = true;
    bool open_ = true;
};

} // namespace tollary::simple_json
