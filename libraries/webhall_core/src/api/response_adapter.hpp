#pragma once

#include "api/beast_types.hpp"
#include "text_buffer.hpp"
#include "kerrow/http/reply.hpp"
#include "kerrow/log/logger.hpp"

#include <boost/iostreams/device/null.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>

namespace tollary::plugin::webhall::api {

using write_handler = std::function<void(boost::system::error_code, std::size_t)>;

namespace detail {

// Writes a streamed body as chunks, one at a time. Parts wait until the
// connection allows body writes; completions always run posted.
class chunk_writer : public std::enable_shared_from_this<chunk_writer> {
public:
    chunk_writer(connection_stream& stream, std::shared_ptr<response_header> header, kerrow::logger_ptr logger);

    void write(std::string_view part, kerrow::http::reply::write_completion completion);
    void allow(bool granted);
    void finish(write_handler completion);
    bool header_written() const noexcept { return header_written_; }

private:
    enum class permission { undecided, granted, refused };
    void post(kerrow::http::reply::write_completion completion, bool failed);
    void write_header_then(std::string_view part, kerrow::http::reply::write_completion completion);
    void write_chunk(std::string_view part, kerrow::http::reply::write_completion completion);
    void after_write(boost::system::error_code ec, kerrow::http::reply::write_completion completion);

    connection_stream& stream_;
    std::shared_ptr<response_header> header_;
    kerrow::logger_ptr logger_;
    bool held_ = false;
    std::string_view held_part_;
    kerrow::http::reply::write_completion held_completion_;
    permission permission_ = permission::undecided;
    bool header_written_ = false;
    bool writing_ = false;
    write_handler finish_;
    boost::system::error_code error_;
    std::shared_ptr<bhttp::response_serializer<bhttp::empty_body, arena_fields>> serializer_;
};

} // namespace detail

// What a resource sets and writes, for the requests of one connection one
// after the other: begin() starts the next answer and keeps the storage of
// the last (body text, serialised header), so that a plain answer costs no
// stream construction and goes out as one flat write.
class response_holder {
public:
    response_holder(std::string const& server_text, connection_stream& stream, kerrow::logger_ptr logger);
    ~response_holder();
    response_holder(response_holder const&) = delete;
    response_holder& operator=(response_holder const&) = delete;

    // Status 200, the Server field, the connection kept as `request` asks;
    // no body, no streamed part.
    // `log_level`: the connection's logger level for this request.
    void begin(request_message const& request, int log_level);
    // The answer under way starts again as begin() left it (a part that
    // waited for leave to be written is dropped); the body writes allowed
    // or refused stay so.
    void restart(request_message const& request);
    // The streamed answer under way ends without its last chunk: the
    // connection closes instead of completing it.
    void abandon_stream() { abandoned_ = true; }
    bool stream_abandoned() const noexcept { return abandoned_; }
    // The buffered answer, or HEAD's header, serialised for one write; none
    // when a streamed answer is under way (send() finishes it).
    std::optional<std::array<boost::asio::const_buffer, 2>> serialise();
    void send(write_handler completion);
    void allow_body_writes(bool granted);
    unsigned result_code() const { return header_->result_int(); }
    std::optional<std::string_view> content_type_field() const;

    response_header& header() { return *header_; }
    connection_stream& stream() { return stream_; }
    bool omit_body_flag = false;
    // The stream of a buffered body.
    std::ostream& body_stream() { return body_.stream(); }
    // The buffered body becomes `text` (no copy).
    void take_body(std::string&& text) { body_.assign(std::move(text)); }
    std::string_view body_text_so_far() const { return body_.text(); }
    // The body of a HEAD answer: a real stream that drops what it is given,
    // so resources that flush or filter their output work as for GET.
    std::ostream& discard_stream();
    // The writer of a streamed body, made at its first part.
    detail::chunk_writer& chunks();
    bool streaming_begun() const noexcept { return chunks_ && chunks_->header_written(); }

private:
    // A header with the arena of its fields, which lives as long as it.
    static std::shared_ptr<response_header> make_header();
    // The body's storage goes, a large one on the memory give-back thread
    // (kerrow::give_back).
    void release_body();

    std::string server_; // the Server field's value
    std::shared_ptr<response_header> header_;
    connection_stream& stream_;
    kerrow::logger_ptr logger_;
    text_buffer body_;
    std::optional<boost::iostreams::stream<boost::iostreams::null_sink>> discard_;
    std::optional<bool> permission_; // body writes allowed (once decided)
    std::shared_ptr<detail::chunk_writer> chunks_;
    std::string head_; // the serialised header of the answer under way
    int log_level_ = -1;
    bool abandoned_ = false;
};

// The reply a resource sees. Its destructor runs the release action, which
// the connection installs to send the reply.
class http_response_adapter : public kerrow::http::reply {
public:
    http_response_adapter(request_message const& request, response_holder& holder);
    ~http_response_adapter() override;

    void status(int code) override;
    void location(kerrow::net::URI const& uri) override;
    void content_type(kerrow::http::mime_type const& type) override;
    void header(std::string const& name, std::string const& value) override;
    std::ostream& body() override;
    void body_text(std::string text) override;
    void async_write(std::string_view part, write_completion completion) override;
    void flush() override {}
    void omit_body() override { holder_.omit_body_flag = true; }
    void fail(int status, std::string const& text) override;

    std::function<void()> release_action;

private:
    request_message const& request_;
    response_holder& holder_;
};

} // namespace tollary::plugin::webhall::api
