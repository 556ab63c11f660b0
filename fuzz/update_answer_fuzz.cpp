// Feeds arbitrary bytes to the readers of the update service's answers:
// the first line is the reply's content type, the rest its body. The body
// is read as an error document and as a returned payload whose fields are
// checked against the payload itself and a fixed element payload.
// Checks: no crash or sanitizer finding; only the error media range makes
// an error; reading an error leaves the document unchanged; a returned
// payload matches itself exactly when it has no nested fields.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/response.hpp"
#include "morflib/morflib.hpp"
#include "sendoff/service_answer.hpp"
#include "trevo/document.hpp"

namespace {

namespace lu = tollary::plugin::live_update;
namespace trevo = tollary::trevo;

[[noreturn]] void fail(char const* what) {
    std::fprintf(stderr, "update_answer_fuzz: %s\n", what);
    std::abort();
}

class null_target : public kerrow::log_message_stream_base {
public:
    void write_message(kerrow::log_message const&) override {}
};

// The tree logs every unreadable XML text; the run keeps quiet.
kerrow::logger_ptr quiet_logger() {
    static auto const logger = [] {
        auto l = std::make_shared<kerrow::line_logger>("fuzz", 100);
        l->set_log_target(std::make_shared<null_target>());
        return l;
    }();
    return logger;
}

morflib::payload const& element_payload() {
    static morflib::payload const p = [] {
        morflib::payload out;
        std::string const xml = std::string("<payload xmlns=\"") + morflib::MORF_NAMESPACE +
                                "\"><field name='title'><value>a</value></field>"
                                "<field name='sub'><value>b</value></field></payload>";
        if (morflib::morf_to_payload(xml).parse(out) != morflib::parse_status::ok) fail("fixed payload unreadable");
        return out;
    }();
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    kerrow::scoped_logger_context const quiet(quiet_logger());
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::size_t const cut = text.find('\n');
    kerrow::protocols::http::response reply;
    reply.status_code = "500";
    if (cut != std::string::npos) {
        reply.headers.insert("Content-Type", text.substr(0, cut));
        reply.body = text.substr(cut + 1);
    } else {
        reply.body = text;
    }

    trevo::scoped_document scope;
    trevo::document const doc = scope.document();
    lu::service_error const e = lu::parse_service_error(reply, doc);
    if (doc->first_child()) fail("the error document was left in the document");
    if (e.is_error != !e.describe().empty()) fail("described without being an error");
    if (e.is_error && cut == std::string::npos) fail("an error without a content type");

    morflib::payload returned;
    if (morflib::morf_to_payload(reply.body).parse(returned) == morflib::parse_status::ok) {
        bool nested = false;
        for (auto const& [name, f] : returned.get_fields())
            if (!f->get_subfields().empty()) nested = true;
        if (lu::fields_match(returned, returned) == nested) fail("a payload against itself");
        if (lu::returned_field_names(returned).size() < returned.get_fields().size()) fail("names lost");
        lu::fields_match(returned, element_payload());
    }
    return 0;
}
