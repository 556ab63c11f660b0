// Both MOS parsers, UTF-8 and big-endian UTF-16, over input cut into reads.
// The first byte picks the parser, the encoding and the read size. Every
// dropped message's NACK must read back as a roAck of the roID read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "mosreader.hpp"
#include "mosreader_ext.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

namespace {

class reads_buf : public std::streambuf {
public:
    reads_buf(std::string data, std::size_t step) : data_(std::move(data)), step_(step ? step : 1) {}

protected:
    std::streamsize showmanyc() override {
        if (gptr() < egptr()) return egptr() - gptr();
        return at_ < data_.size() ? 0 : -1;
    }
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (at_ >= data_.size()) return traits_type::eof();
        std::size_t const n = std::min(step_, data_.size() - at_);
        setg(data_.data() + at_, data_.data() + at_, data_.data() + at_ + n);
        at_ += n;
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string data_;
    std::size_t step_;
    std::size_t at_ = 0;
};

struct sink : plexogateway::parsercallback {
    std::vector<plexogateway::extractlist_ptr> kept;
    std::vector<std::pair<std::string, plexogateway::extractlist_ptr>> refused;
    void message_parsed(std::string const& text, plexogateway::extractlist_ptr e) override {
        (void)text;
        kept.push_back(std::move(e));
    }
    void message_refused(std::string const& reason, plexogateway::extractlist_ptr e) override {
        refused.emplace_back(reason, std::move(e));
    }
};

// A NACK reads back, with a parser of its own, as one roAck of the roID read.
void check_error_answer(plexogateway::mos_layer const& p, plexogateway::extractlist_interface const& of,
                        std::string const& reason) {
    plexogateway::message_ptr const answer = p.error_answer(of, reason);
    if (!answer) return;
    auto props = plexogateway::make_properties();
    plexogateway::mosreader again(props.get());
    sink s;
    again.set_callback(&s);
    if (!again.parse(answer->msg()) || s.kept.size() != 1 || s.kept[0]->get("message_type") != "roAck" ||
        s.kept[0]->get("ro_id") != of.get("ro_id"))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1) return 0;
    unsigned const pick = data[0];
    std::string const input(reinterpret_cast<char const*>(data) + 1, size - 1);
    // Never destroyed: at exit the thread's lock bookkeeping is gone before
    // statics are, and disposing the document takes its lock.
    static tollary::trevo::scoped_document& scope = *new tollary::trevo::scoped_document();
    auto props = plexogateway::make_properties();
    props->set("message_encoding", (pick & 1) ? "UTF-16" : "");
    props->set("build_element_for_message_types", "mos, roCreate, a, roAck");
    sink s;
    try {
        std::unique_ptr<plexogateway::mos_layer> p;
        if (pick & 2)
            p = std::make_unique<plexogateway::mosreader_ext>(props.get(), scope.document());
        else
            p = std::make_unique<plexogateway::mosreader>(props.get());
        p->set_callback(&s);
        if (pick & 4) {
            p->parse(input);
        } else {
            reads_buf in(input, (pick >> 3) + 1);
            for (std::size_t i = 0; i <= input.size() + 1 && in.in_avail() >= 0; ++i) p->feed(in);
        }
        (void)p->get_error();
        (void)p->get_message_text();
        for (auto const& [reason, e] : s.refused) check_error_answer(*p, *e, reason);
    } catch (std::runtime_error const&) {
    }
    tollary::trevo::document_lock lock(scope.document());
    s.kept.clear();
    return 0;
}
