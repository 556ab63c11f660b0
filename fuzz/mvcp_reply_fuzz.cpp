// Feeds arbitrary bytes, as MVCP server output, through the line protocol of
// one connection with a few commands outstanding, once whole and once cut
// at a point the input chooses. Checks that the cut never changes which
// replies and unrequested messages come out, judges every reply with
// check_reply and splits its lines into fields. Lines and replies are
// bounded; nothing may crash or leak.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "mvcp/mvcp_connection.hpp"
#include "mvcp/mvcp_factory.hpp"
#include "mvcp/mvcp_protocol.hpp"
#include "mvcp/reply_fields.hpp"

namespace {

namespace mvcp = tollary::plugin::mvcp;

class null_target : public kerrow::log_message_stream_base {
public:
    void write_message(kerrow::log_message const&) override {}
};

// Drops every task: the status writes of check_reply go nowhere.
class dropping_serializer : public kerrow::task_serializer {
public:
    void add_task(kerrow::task_function, std::string const&) override {}
    void add_delayed_task(kerrow::task_function, std::string const&, kerrow::timedelta) override {}
};

kerrow::logger_ptr quiet_logger() {
    static auto const logger = [] {
        auto l = std::make_shared<kerrow::line_logger>("fuzz", 100);
        l->set_log_target(std::make_shared<null_target>());
        return l;
    }();
    return logger;
}

mvcp::mvcp_connection& judge() {
    static auto const loop = std::make_shared<kerrow::asyncore>(quiet_logger());
    static mvcp::mvcp_connection connection(
        tollary::trevo::node(), loop, std::make_shared<dropping_serializer>(),
        [](std::string const&, std::vector<std::string> const&) {}, nullptr, nullptr, quiet_logger());
    return connection;
}

// Exposes the receive path of the protocol.
struct fed_protocol {
    std::vector<std::string> out;
    std::shared_ptr<mvcp::mvcp_callback_wrapper> callbacks = std::make_shared<mvcp::mvcp_callback_wrapper>();
    std::shared_ptr<mvcp::mvcp_factory> factory;
    std::shared_ptr<mvcp::mvcp_protocol> protocol;

    fed_protocol() {
        callbacks->on_message = [this](std::string const& s, std::vector<std::string> const& l) { record("msg", s, l); };
        factory = std::make_shared<mvcp::mvcp_factory>(callbacks, quiet_logger());
        protocol = std::dynamic_pointer_cast<mvcp::mvcp_protocol>(factory->build_protocol());
        protocol->connection_made();
        for (char const* c : {"A", "B"})
            factory->queue_request(mvcp::mvcp_request::collected(
                c, [this](std::string const& s, std::vector<std::string> const& l) { record("reply", s, l); }));
        factory->queue_request(mvcp::mvcp_request::by_line("MON", [this](std::string const& l) { out.push_back("line " + l); }));
    }
    ~fed_protocol() { protocol->connection_lost(); }

    void record(char const* kind, std::string const& s, std::vector<std::string> const& l) {
        std::string r = std::string(kind) + " " + s;
        for (auto const& x : l) r += "\n" + x;
        out.push_back(r);
        judge().check_reply(s, l);
        for (auto const& x : l) mvcp::split_fields(x);
    }
    void feed(std::string const& bytes) {
        protocol->buffer().append(bytes);
        protocol->received_data_added_to_buffer();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t const cut = data[0] % size;
    std::string const bytes(reinterpret_cast<char const*>(data) + 1, size - 1);
    std::vector<std::string> whole, split;
    {
        fed_protocol p;
        p.feed(bytes);
        whole = p.out;
    }
    {
        fed_protocol p;
        p.feed(bytes.substr(0, cut));
        p.feed(bytes.substr(std::min(cut, bytes.size())));
        split = p.out;
    }
    if (whole != split) __builtin_trap();
    return 0;
}
