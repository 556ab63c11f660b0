#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plexogateway/parser_base.hpp"

namespace plexogateway {

// The streaming XML reader under the MOS parsers: Expat primed with an
// implicit root element, so that the wire's plain sequence of top-level
// elements parses as its content. Forwards start, end and character
// events to the MOS layer. "UTF-16" (exactly) reads big-endian UTF-16, and
// a U+0000 between messages restarts the reader. A message that does not
// parse (or outgrows the bound) is dropped: the layer is told, the reader
// starts afresh and skips to the next "<mos" start tag, in that read or a
// later one. A "<mos>" start inside an open message ends that message the
// same way, and the reader begins again at that tag.
class mosreader_base : public parser_base {
public:
    using attribute = std::pair<std::string, std::string>;
    // A message's text is bounded: past this the message is dropped.
    static constexpr std::size_t max_message_size = 64u << 20;
    // An error quotes at most this much of the message text and of the
    // last read, escaped for the log, with the size of what was cut.
    static constexpr std::size_t shown_peer_bytes = 100;

    mosreader_base(std::string name, std::string encoding);
    ~mosreader_base() override;
    mosreader_base(mosreader_base const&) = delete;
    mosreader_base& operator=(mosreader_base const&) = delete;

    // False when the read held an error (the first one's text in
    // get_error); the messages around a dropped one are still delivered.
    bool feed(std::streambuf& input) override;
    bool parse(std::string const& text) override;
    std::string get_error() const override { return error_; }
    std::string get_encoding() const override { return encoding_; }

    virtual void on_start_element(std::string const& name, attribute const* begin, attribute const* end) = 0;
    virtual void on_end_element(std::string const& name) = 0;
    virtual void on_character_data(std::string const& text) = 0;

protected:
    int depth() const noexcept { return depth_; }
    void set_error(std::string text) { error_ = std::move(text); }
    // Called by the MOS layer as its message text grows; stops the reader
    // past the bound (the message is then dropped).
    void check_size(std::size_t message_size);
    // The message being read is dropped for `reason` (the reader starts
    // afresh after this); the layer forgets it and may report it.
    virtual void drop_message(std::string const& reason) = 0;

private:
    static void start_handler(void* user, char const* name, char const** attributes);
    static void end_handler(void* user, char const* name);
    static void character_handler(void* user, char const* text, int length);
    // Runs a layer event; what it throws stops the reader and is kept for
    // after the parse call (it never crosses Expat's frames).
    template <class Event>
    void guarded(Event&& event);

    void begin_again_at_this_tag();
    void prime();
    void reset();
    void install_handlers();
    bool utf16() const noexcept { return encoding_ == "UTF-16"; }
    std::size_t unit() const noexcept { return utf16() ? 2 : 1; }
    // Parses bytes of the wire, dropping what does not parse and skipping
    // on to the next message's start. Expat is given them in pieces:
    // beginning again after a dropped message gives it the rest of a piece
    // again, never the rest of a large read (a flood of short bad messages
    // would cost the square of the read).
    static constexpr std::size_t parse_piece = 4096;
    void take(std::string_view bytes);
    void take_piece(std::string_view bytes);
    // Where a message starts ("<mos" and '>', '/' or white space) in
    // `bytes` at a unit from `from` on, or npos.
    std::size_t find_message_start(std::string_view bytes, std::size_t from) const;
    void note_error(std::string text);
    std::string xml_error_text(std::string_view bytes) const;

    std::string name_;
    std::string error_;
    std::string encoding_;
    void* parser_ = nullptr; // XML_Parser
    std::string read_;       // the current read
    // What an error quotes as the read: the whole of it, not its piece.
    std::string_view read_shown_;
    // Bytes handed to Expat since it was last primed, the primer included.
    std::uint64_t parsed_ = 0;
    int depth_ = 0;
    bool too_large_ = false;
    // A "<mos>" start inside an open message: the open one is dropped and
    // the reader begins again at that tag, `restart_size_` bytes before the
    // end of the read (`reading_` bytes); `restart_` holds the tag's part
    // from an earlier read.
    bool unclosed_ = false;
    std::size_t reading_ = 0;
    std::size_t restart_size_ = 0;
    std::string restart_;
    // Between a dropped message and the next start tag; `held_` keeps the
    // end of the last read, which may hold the first part of "<mos".
    bool seeking_ = false;
    std::string held_;
    std::exception_ptr thrown_;
    std::vector<attribute> attributes_;
};

} // namespace plexogateway
