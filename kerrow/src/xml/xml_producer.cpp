#include "kerrow/xml/xml_producer.hpp"

// The Debian library is built with DTD support; the declarations of the
// amplification limits are only visible with this set.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <istream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "parse_pipeline.hpp"

namespace kerrow::xml {

namespace {

// Entity expansion may grow the input by at most this factor once it has
// produced more than the threshold (Expat's defaults, set explicitly so that
// they hold whatever the library's build chose).
constexpr float max_amplification = 100.0f;
constexpr unsigned long long amplification_threshold = 8ull << 20;

constexpr std::size_t read_size = 64 * 1024;

// Expat rescans an unfinished token from its start on every call, so a long
// token (a large attribute value) fed in small chunks costs time quadratic
// in its length. Chunks go to Expat at once while they produce events;
// after a call without any event, input is held back until twice as much
// as last time has arrived, which keeps the rescanning linear.
constexpr std::size_t min_feed = 1;
constexpr std::size_t max_feed = std::size_t(1) << 30;

class null_consumer final : public non_inspecting_tree_consumer {
public:
    void start_document() override {}
    void end_document() override {}
    void start_element(std::string const&) override {}
    void end_element(std::string const&) override {}
    void add_attribute(std::string const&, std::string const&) override {}
    void start_body() override {}
    void characters(std::string const&) override {}
};

null_consumer no_target;

// Each thread keeps the parser of its last small parse, reset, for the
// next one: creating and freeing one costs more than many a small document
// (database elements and messages are parsed by the thousand). Only a
// parser from this thread goes back: the parse thread of a pipeline makes
// its own, which ends on the calling thread. A parse of more input than
// this, or with a document type declaration (entities), frees its parser,
// so that no thread holds on to what a large document made Expat allocate.
constexpr std::size_t keep_limit = 64 * 1024;

// A null-ended string from Expat. Tags, names and values are mostly short:
// measured byte by byte here rather than by a call for each.
[[gnu::always_inline]] inline std::string_view measured(char const* s) noexcept {
    constexpr std::size_t inline_bytes = 32;
    for (std::size_t n = 0; n < inline_bytes; ++n)
        if (s[n] == 0) return std::string_view(s, n);
    return std::string_view(s, inline_bytes + std::strlen(s + inline_bytes));
}

// Trivially destructible, so that it may be read after the thread's
// destructors have run (a producer released at exit): `gone` then.
struct kept_parser {
    XML_Parser parser;
    bool gone;
    bool seeded;
    unsigned long seed;
    unsigned long count;
};
thread_local kept_parser kept{};

struct kept_parser_release {
    bool armed = false;
    ~kept_parser_release() {
        if (kept.parser) XML_ParserFree(kept.parser);
        kept.parser = nullptr;
        kept.gone = true;
    }
};
thread_local kept_parser_release kept_release;

// A hash salt for every parse, as Expat draws one for each new parser:
// from a seed drawn once per thread, without a system call per document.
// 0: none (Expat then draws its own).
unsigned long next_salt() noexcept {
    if (!kept.seeded) {
        try {
            std::random_device device;
            kept.seed = (static_cast<unsigned long>(device()) << 32) ^ device();
        } catch (...) {
            return 0;
        }
        kept.seeded = true;
    }
    // splitmix64 over seed + count.
    unsigned long z = kept.seed + 0x9E3779B97F4A7C15ul * ++kept.count;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ul;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBul;
    z ^= z >> 31;
    return z != 0 ? z : 1; // 0 would let Expat draw its own
}

XML_Parser take_parser() {
    if (XML_Parser p = kept.parser) {
        kept.parser = nullptr;
        return p;
    }
    return XML_ParserCreate(nullptr);
}

// `owner`: the thread it was taken on; `keep`: small enough to be kept.
void give_back(XML_Parser p, kept_parser const* owner, bool keep) noexcept {
    if (keep && owner == &kept && !kept.gone && !kept.parser && XML_ParserReset(p, nullptr)) {
        kept_release.armed = true; // registers the release at thread exit
        kept.parser = p;
        return;
    }
    XML_ParserFree(p);
}

} // namespace

xml_parse_sink::~xml_parse_sink() = default;

// Aligned to whole cache lines: a pipeline's parse thread writes it on
// every callback while the calling thread builds beside it.
struct alignas(128) xml_producer::impl {
    tree_consumer* target = nullptr;
    xml_parse_sink* sink = nullptr;
    XML_Parser parser = nullptr;
    kept_parser const* owner = nullptr; // the thread whose parser it is
    std::size_t fed = 0;                // bytes given to it
    bool declared = false;              // it read a document type declaration
    std::exception_ptr failure;
    std::string text;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<parsed_attribute> sink_attributes;
    std::string pending;
    std::size_t feed_threshold = min_feed;
    std::size_t depth = 0; // elements open
    bool progressed = false;
    std::optional<pipeline_settings> pipeline;
    detail::record_writer* recorder = nullptr; // the pipeline's, on its parse thread

    ~impl() { release(); }

    void release() noexcept {
        if (!parser) return;
        give_back(parser, owner, fed <= keep_limit && !declared);
        parser = nullptr;
    }

    tree_consumer& out() const { return target ? *target : no_target; }

    void flush_text() {
        if (text.empty()) return;
        if (sink)
            sink->characters(text);
        else
            out().characters(text);
        text.clear();
    }

    // Stops the parse from inside a callback; the error leaves through
    // check() once Expat has returned, never through Expat's C frames.
    void fail(std::exception_ptr e) noexcept {
        if (!failure) failure = std::move(e);
        XML_StopParser(parser, XML_FALSE);
    }
    void fail(std::string const& message) noexcept { fail(std::make_exception_ptr(parse_error(message))); }

    template <class F>
    static void guarded(void* user, F&& f) noexcept {
        auto* self = static_cast<impl*>(user);
        if (self->failure) return;
        self->progressed = true;
        try {
            f(*self);
        } catch (...) {
            self->fail(std::current_exception());
        }
    }

    // False (and the parse failed) when this start tag is one level too deep.
    // Inline in every start tag's callback; the failure is out of the way.
    bool enter() {
        if (++depth <= max_nesting_depth) [[likely]]
            return true;
        too_deep();
        return false;
    }
    [[gnu::noinline, gnu::cold]] void too_deep() noexcept {
        fail(position_text("XML nesting deeper than " + std::to_string(max_nesting_depth) + " levels"));
    }

    static void on_start(void* user, XML_Char const* name, XML_Char const** atts) {
        guarded(user, [&](impl& self) {
            if (!self.enter()) return;
            self.flush_text();
            std::size_t n = 0;
            for (; atts[2 * n]; ++n) {
                if (self.attributes.size() <= n) self.attributes.emplace_back();
                self.attributes[n].first.assign(atts[2 * n]);
                self.attributes[n].second.assign(atts[2 * n + 1]);
            }
            self.name.assign(name);
            tree_consumer& out = self.out();
            out.start_element(self.name);
            for (std::size_t i = 0; i < n; ++i) out.inspect_attribute(self.attributes[i].first, self.attributes[i].second);
            for (std::size_t i = 0; i < n; ++i) out.add_attribute(self.attributes[i].first, self.attributes[i].second);
            out.start_body();
        });
    }

    static void on_end(void* user, XML_Char const* name) {
        guarded(user, [&](impl& self) {
            --self.depth;
            self.flush_text();
            self.name.assign(name);
            self.out().end_element(self.name);
        });
    }

    static void on_sink_start(void* user, XML_Char const* name, XML_Char const** atts) {
        guarded(user, [&](impl& self) {
            if (!self.enter()) return;
            self.flush_text();
            std::vector<parsed_attribute>& list = self.sink_attributes;
            list.clear();
            for (XML_Char const** a = atts; *a; a += 2) list.push_back(parsed_attribute{measured(a[0]), measured(a[1])});
            self.sink->start_element(measured(name), list);
        });
    }

    static void on_sink_end(void* user, XML_Char const*) {
        guarded(user, [&](impl& self) {
            --self.depth;
            self.flush_text();
            self.sink->end_element();
        });
    }

    // The pipeline's parse thread: records instead of sink calls.
    static void on_record_start(void* user, XML_Char const* name, XML_Char const** atts) {
        guarded(user, [&](impl& self) {
            if (!self.enter()) return;
            self.recorder->start_element(name, atts);
        });
    }

    static void on_record_end(void* user, XML_Char const*) {
        guarded(user, [&](impl& self) {
            --self.depth;
            self.recorder->end_element();
        });
    }

    static void on_record_text(void* user, XML_Char const* s, int len) {
        guarded(user, [&](impl& self) { self.recorder->text(s, static_cast<std::size_t>(len)); });
    }

    // Expat's callbacks to `recorder` (set by then).
    void record() noexcept {
        XML_SetElementHandler(parser, &impl::on_record_start, &impl::on_record_end);
        XML_SetCharacterDataHandler(parser, &impl::on_record_text);
    }

    static void on_text(void* user, XML_Char const* s, int len) {
        guarded(user, [&](impl& self) { self.text.append(s, static_cast<std::size_t>(len)); });
    }

    static void on_doctype(void* user, XML_Char const*, XML_Char const*, XML_Char const*, int) {
        static_cast<impl*>(user)->declared = true;
    }

    static int on_external_entity(XML_Parser, XML_Char const*, XML_Char const*, XML_Char const*, XML_Char const*) {
        // Returning an error makes Expat fail with "error in processing
        // external entity reference".
        return XML_STATUS_ERROR;
    }

    static void on_skipped_entity(void* user, XML_Char const* entity_name, int is_parameter_entity) {
        auto* self = static_cast<impl*>(user);
        if (self->failure) return;
        std::string ref = std::string(is_parameter_entity ? "%" : "&") + entity_name + ";";
        self->fail(self->position_text("entity " + ref + " is declared outside the document and is not loaded"));
    }

    std::string position_text(std::string const& what) const {
        return "XML parse error: " + what + " (line " + std::to_string(XML_GetCurrentLineNumber(parser)) +
               ", column " + std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ")";
    }

    void start() {
        release();
        failure = nullptr;
        text.clear();
        pending.clear();
        feed_threshold = min_feed;
        depth = 0;
        fed = 0;
        declared = false;
        // A kept parser has been reset: no handler, no setting, nothing
        // of its last document; what follows sets all a new one has.
        parser = take_parser();
        if (!parser) throw std::bad_alloc();
        owner = &kept;
        if (unsigned long const salt = next_salt()) XML_SetHashSalt(parser, salt);
        XML_SetUserData(parser, this);
        if (sink)
            XML_SetElementHandler(parser, &impl::on_sink_start, &impl::on_sink_end);
        else
            XML_SetElementHandler(parser, &impl::on_start, &impl::on_end);
        XML_SetCharacterDataHandler(parser, &impl::on_text);
        XML_SetSkippedEntityHandler(parser, &impl::on_skipped_entity);
        XML_SetStartDoctypeDeclHandler(parser, &impl::on_doctype);
        XML_SetExternalEntityRefHandler(parser, &impl::on_external_entity);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        if (!XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, max_amplification) ||
            !XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, amplification_threshold)) {
            release();
            throw parse_error("XML parser without entity amplification limits");
        }
    }

    // After XML_Parse: raises the stored failure or Expat's error.
    void check(XML_Status status) {
        if (status == XML_STATUS_OK && !failure) return;
        std::exception_ptr e = failure;
        if (!e) {
            XML_Error code = XML_GetErrorCode(parser);
            char const* what = XML_ErrorString(code);
            e = std::make_exception_ptr(parse_error(position_text(what ? what : "unknown error")));
        }
        release();
        std::rethrow_exception(e);
    }

    // Hands bytes to Expat in pieces that fit its int lengths.
    void feed(char const* p, std::size_t n, bool final) {
        progressed = false;
        fed += n;
        do {
            int piece = static_cast<int>(std::min<std::size_t>(n, INT_MAX / 2));
            n -= static_cast<std::size_t>(piece);
            check(XML_Parse(parser, p, piece, final && n == 0 ? XML_TRUE : XML_FALSE));
            p += piece;
        } while (n > 0);
        feed_threshold = progressed ? min_feed : std::min(feed_threshold * 2, max_feed);
    }

    void add(char const* p, std::size_t n) {
        if (pending.empty() && n >= feed_threshold) return feed(p, n, false);
        pending.append(p, n);
        if (pending.size() < feed_threshold) return;
        feed(pending.data(), pending.size(), false);
        pending.clear();
    }

    void finish() {
        std::string rest;
        rest.swap(pending);
        feed(rest.data(), rest.size(), true);
    }

    void require_parse() const {
        if (!parser) throw std::logic_error("xml_producer: no parse in progress");
    }

    // The rest of the stream in chunks of `size`, parsed here.
    void read_rest(std::streambuf& source, std::size_t size) {
        std::vector<char> buffer(size);
        for (;;) {
            std::streamsize got = 0;
            try {
                got = source.sgetn(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            } catch (...) {
                release();
                throw;
            }
            if (got > 0) add(buffer.data(), static_cast<std::size_t>(got));
            if (got < static_cast<std::streamsize>(buffer.size())) break;
        }
    }

    // The pipeline's parse thread drives this parse.
    struct pipeline_driver final : detail::parse_driver {
        impl& self;
        explicit pipeline_driver(impl& s) : self(s) {}
        void begin() override {
            // A parser of the parse thread's own, in its own heap, away
            // from what the calling thread writes (nothing was fed yet).
            self.start();
            self.record();
        }
        void add(char const* bytes, std::size_t count) override { self.add(bytes, count); }
        void finish() override {
            self.finish();
            self.recorder->end_text();
        }
    };

    // parse(std::istream&) for a sink with a pipeline: reads up to the
    // threshold first; an input that ends by then (or whose read fails)
    // is parsed here in the same chunks. True when the pipeline has parsed
    // the whole input, its last text given; false when end_parse is left.
    bool read_pipelined(std::streambuf& source, pipeline_settings const& settings) {
        std::size_t const size = std::max<std::size_t>(settings.chunk_size, 1);
        std::vector<detail::byte_buffer> read;
        std::size_t total = 0;
        bool ended = false;
        std::exception_ptr read_failure;
        while (!ended && total <= settings.threshold) {
            detail::byte_buffer b;
            std::streamsize got = 0;
            try {
                got = source.sgetn(b.grow(size), static_cast<std::streamsize>(size));
            } catch (...) {
                read_failure = std::current_exception();
                break;
            }
            std::size_t const n = got > 0 ? static_cast<std::size_t>(got) : 0;
            b.set_size(n);
            total += n;
            ended = n < size;
            read.push_back(std::move(b));
        }
        auto const here = [&] {
            for (detail::byte_buffer const& b : read)
                if (!b.empty()) add(b.data(), b.size());
            if (read_failure) {
                release();
                std::rethrow_exception(read_failure);
            }
            if (!ended) read_rest(source, size);
            return false;
        };
        if (read_failure || total <= settings.threshold) return here();

        // Declared first, so that the pipeline's thread is joined before
        // the callbacks are given back.
        struct restore_callbacks {
            impl& self;
            ~restore_callbacks() { self.recorder = nullptr; }
        } const restore{*this};
        pipeline_driver driver(*this);
        auto pipe = std::make_unique<detail::parse_pipeline>(settings, *sink, driver, source, std::move(read), ended);
        recorder = &pipe->writer();
        if (!pipe->start()) {
            recorder = nullptr;
            read = pipe->take_first();
            return here();
        }
        try {
            pipe->run();
        } catch (...) {
            pipe->stop_and_join();
            release();
            throw;
        }
        return true;
    }

    void end_document() {
        try {
            if (sink)
                sink->end_document();
            else
                out().end_document();
        } catch (...) {
            release();
            throw;
        }
        release();
    }
};

xml_producer::xml_producer(tree_consumer* target) : impl_(std::make_unique<impl>()) { impl_->target = target; }

xml_producer::xml_producer(xml_parse_sink* sink) : impl_(std::make_unique<impl>()) { impl_->sink = sink; }

xml_producer::~xml_producer() = default;

void xml_producer::set_target(tree_consumer* target) noexcept {
    impl_->target = target;
    impl_->sink = nullptr;
}
tree_consumer* xml_producer::target() const noexcept { return impl_->target; }
void xml_producer::set_sink(xml_parse_sink* sink) noexcept {
    impl_->sink = sink;
    impl_->target = nullptr;
}
xml_parse_sink* xml_producer::sink() const noexcept { return impl_->sink; }

void xml_producer::start_parse() {
    impl_->start();
    try {
        if (impl_->sink)
            impl_->sink->start_document();
        else
            impl_->out().start_document();
    } catch (...) {
        impl_->release();
        throw;
    }
}

void xml_producer::parse_chunk(buffer_range bytes) {
    impl_->require_parse();
    impl_->add(bytes.data(), bytes.size());
}

void xml_producer::end_parse() {
    impl_->require_parse();
    impl_->finish();
    try {
        impl_->flush_text();
    } catch (...) {
        impl_->release();
        throw;
    }
    impl_->end_document();
}

void xml_producer::set_pipeline(std::optional<pipeline_settings> settings) { impl_->pipeline = settings; }

void xml_producer::parse(std::istream& in) {
    // Read through the buffer, not the stream, so that exception masks set
    // on the stream do not turn the normal end of input into a failure.
    std::streambuf* source = in.rdbuf();
    if (!source) throw parse_error("XML parse error: no input stream");
    start_parse();
    if (impl_->sink && impl_->pipeline) {
        if (impl_->read_pipelined(*source, *impl_->pipeline)) return impl_->end_document();
    } else {
        impl_->read_rest(*source, read_size);
    }
    end_parse();
}

} // namespace kerrow::xml
