// The streaming Atom reader: the bytes after the first two are a document,
// read once whole and once cut into blocks whose sizes the first two bytes
// choose; both readings must give the same calls and handler errors, and
// both must fail or pass in Expat. Which error code Expat names for a bad
// token can depend on where a block ended, so its text is not compared.

#include "webhall_core/atom/atom.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using log_t = std::vector<std::string>;

// Records the calls for an element and its descendants. Nested handlers write to the same log, so
// the order of calls across levels is compared too.
struct custom : atom::custom_handler {
    explicit custom(log_t& log) : log_(log) {}
    // The choice rests on the name's length alone, so both readings decline the same elements: a
    // name of 3 or 6 characters gets null, one of 4 a handler.
    atom::custom_handler* start_element(const std::string& name, const atom::attribute_map& attributes) override {
        log_.push_back("<" + name + " " + std::to_string(attributes.size()));
        // Declining some names exercises the refused-handler path.
        return name.size() % 3 == 0 ? nullptr : new custom(log_);
    }
    // Makes one log item per call, so text handed over in pieces that follow the block bounds
    // would make the two logs differ.
    void text(const std::string& text) override { log_.push_back("t " + text); }
    void end_element() override { log_.push_back(">"); }
    log_t& log_;
};

// Adds the shared log and the recording of custom elements to whichever handler interface is given
// as Base.
template <class Base>
struct rec : Base {
    explicit rec(log_t& log) : log_(log) {}
    atom::custom_handler* create_custom_handler(const std::string& name, const atom::attribute_map&) override {
        log_.push_back("c " + name);
        return new custom(log_);
    }
    void put(const char* what, const std::string& text) { log_.push_back(std::string(what) + " " + text); }
    log_t& log_;
};

struct person : rec<atom::person_handler> {
    using rec::rec;
    void name(const std::string& t) override { put("name", t); }
};

struct entry : rec<atom::entry_handler> {
    using rec::rec;
    void id(const std::string& t) override { put("id", t); }
    void title(const std::string& t) override { put("title", t); }
    void content_src(const std::string& s, const std::string& t) override { put("src", s + t); }
    atom::custom_handler* content(const std::string& t) override {
        put("content", t);
        return new custom(log_);
    }
    atom::person_handler* author() override { return new person(log_); }
    // Only the first two arguments are logged; the other four take no part in the comparison.
    void link(const std::string& h, const std::string& r, const std::string&, const std::string&, const std::string&,
              const std::string&) override {
        put("link", h + r);
    }
};

struct feed : rec<atom::feed_handler> {
    using rec::rec;
    // Labelled "fid" to keep a feed's id apart from an entry's "id" in the one log.
    void id(const std::string& t) override { put("fid", t); }
    atom::person_handler* author() override { return new person(log_); }
    // The :: is needed because plain entry names this method here, not the struct.
    atom::entry_handler* entry() override { return new ::entry(log_); }
};

struct collection : rec<atom::collection_handler> {
    using rec::rec;
    void accept(const std::string& t) override { put("accept", t); }
    void category(const std::string& t, const std::string&, const std::string&) override { put("cat", t); }
};

struct workspace : rec<atom::workspace_handler> {
    using rec::rec;
    atom::collection_handler* collection(const std::string& h) override {
        put("coll", h);
        return new ::collection(log_);
    }
};

struct service : rec<atom::service_handler> {
    using rec::rec;
    atom::workspace_handler* workspace() override { return new ::workspace(log_); }
};

struct factory : atom::document_factory {
    explicit factory(log_t& log) : log_(log) {}
    atom::feed_handler* create_feed_handler() override { return new feed(log_); }
    atom::entry_handler* create_entry_handler() override { return new entry(log_); }
    atom::service_handler* create_service_handler() override { return new service(log_); }
    log_t& log_;
};

// Feeds the document in blocks of a and b bytes in turn: 10 bytes with a = 3 and b = 4 go in as 3,
// 4 and 3. Both sizes must be at least 1, or the loop would not advance.
std::pair<log_t, log_t> read(const std::uint8_t* data, std::size_t size, std::size_t a, std::size_t b) {
    log_t calls;
    // calls is declared before ctx and so outlives the factory, which holds a reference to it.
    atom::context ctx(std::make_unique<factory>(calls));
    std::size_t at = 0;
    for (bool first = true; at < size; first = !first) {
        std::size_t n = std::min(first ? a : b, size - at);
        ctx.parse_data(reinterpret_cast<const char*>(data) + at, static_cast<std::int64_t>(n));
        at += n;
    }
    // Marks the end of the input, and is reached even for an empty document, for which the loop
    // makes no call.
    ctx.parse_data(nullptr, 0);
    log_t errors;
    // Errors that begin with the byte count are kept whole, so their position must agree in both
    // readings; the rest shrink to "expat", which still compares their number and order.
    if (auto e = ctx.get_errors())
        for (auto& text : *e)
            errors.push_back(text.rfind("(Byte count = ", 0) == 0 ? text : "expat");
    return {calls, errors};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // Sizes run from 1 to 64: a byte of 0 gives 1, 63 gives 64, and 200 gives 200 % 64 + 1 = 9.
    std::size_t a = data[0] % 64 + 1, b = data[1] % 64 + 1;
    // size is two more than the document's length, so the first block takes all of it.
    auto whole = read(data + 2, size - 2, size, size);
    auto split = read(data + 2, size - 2, a, b);
    if (whole != split)
        std::abort();
    return 0;
}
