#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kerrow/protocols/message_accumulator.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::parlex {

class pennork_protocol;

// The message parser of a Pennork connection: collects the fields of each
// message and, when the fields so far say that an XML tail follows
// (`insert` with a path and first/last, or before/after and a sibling;
// `replace` with a path; `schedule-xml` alone), collects the rest of the
// message as the tail's bytes. The complete message then goes to the
// protocol's xml_message, which has the tail parsed (parse_xml_tail), or
// to its dispatch when no tail followed.
class pennork_message_accumulator : public kerrow::message_accumulator {
public:
    explicit pennork_message_accumulator(pennork_protocol* protocol);
    ~pennork_message_accumulator() override;

    // Whether these fields, just ended, are followed by an XML tail.
    static bool xml_tail_follows(std::vector<std::string> const& fields);

    kerrow::message_parser_ptr field_ended() override;
    void message_aborted() override;

    // Called by the collector of the tail.
    void add_tail_bytes(char const* bytes, std::size_t count) { tail_.append(bytes, count); }
    void tail_ended();
    void tail_aborted() { std::string().swap(tail_); }

private:
    pennork_protocol* protocol_;
    // Its own handle: the accumulator may outlive the protocol's members.
    trevo::document document_;
    bool xml_mode_ = false;
    // The bytes of the tail so far: the tail is parsed once it is whole,
    // so a long one can be parsed off the loop and off the document lock.
    std::string tail_;
};

// An XML tail parsed as one text: an element of `doc`, detached (status
// attributes dropped, names and encodings checked: the strict builder), as
// the message framing's chunks of it would build it.
struct parsed_xml_tail {
    bool failed = false;
    trevo::node element; // when not failed
    std::string error;   // the parser's text, when failed
    // With find_references: the reference texts below the element (it
    // included), in document order, for the insertion to take rather than
    // walk the element for them (trevo::known_reference_texts).
    std::optional<std::vector<trevo::node>> references;
};

// Builds only detached nodes: it needs the document lock only where
// another thread could reach what it builds, so it runs on any thread.
// Exceptions other than std::runtime_error (a failed allocation) pass.
parsed_xml_tail parse_xml_tail(trevo::document const& doc, std::string_view bytes, bool find_references);

} // namespace tollary::plugin::parlex
