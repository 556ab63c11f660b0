#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "plexogateway/parser_base.hpp"

namespace plexogateway {

// The streaming XML reader under the MOS parsers: Expat primed with an
// implicit root element, so that the wire's plain sequence of top-level
// elements parses as its content. Forwards start, end and character
// events to the MOS layer. "UTF-16" (exactly) reads big-endian UTF-16, and
// a U+0000 between messages restarts the reader.
class mosreader_base : public parser_base {
public:
    using attribute = std::pair<std::string, std::string>;
    // A message's text is bounded: past this the parser fails for good.
    static constexpr std::size_t max_message_size = 64u << 20;
    // An error quotes at most this much of the message text and of the
    // last read, escaped for the log, with the size of what was cut.
    static constexpr std::size_t shown_peer_bytes = 100;

    mosreader_base(std::string name, std::string encoding);
    ~mosreader_base() override;
    mosreader_base(mosreader_base const&) = delete;
    mosreader_base& operator=(mosreader_base const&) = delete;

    // Throws std::runtime_error once a message outgrew max_message_size
    // (the connection then ends).
    bool feed(std::streambuf& input) override;
    bool parse(std::string const& text) override;
    std::string get_error() const override;
    std::string get_encoding() const override { return encoding_; }

    virtual void on_start_element(std::string const& name, attribute const* begin, attribute const* end) = 0;
    virtual void on_end_element(std::string const& name) = 0;
    virtual void on_character_data(std::string const& text) = 0;

protected:
    int depth() const noexcept { return depth_; }
    void set_error(std::string text) { error_ = std::move(text); }
    // Called by the MOS layer as its message text grows; stops the reader
    // past the bound.
    void check_size(std::size_t message_size);

private:
    static void start_handler(void* user, char const* name, char const** attributes);
    static void end_handler(void* user, char const* name);
    static void character_handler(void* user, char const* text, int length);

    void prime();
    void reset();
    void install_handlers();
    bool utf16() const noexcept { return encoding_ == "UTF-16"; }

    std::string name_;
    std::string error_;
    std::string encoding_;
    void* parser_ = nullptr; // XML_Parser
    char const* last_buffer_ = nullptr;
    std::uint64_t last_buffer_length_ = 0;
    int depth_ = 0;
    bool too_large_ = false;
    std::vector<attribute> attributes_;
};

} // namespace plexogateway
