#include "webhall_core/incoming_entry.hpp"

#include "kerrow_atom/namespaces.hpp"

#include <set>
#include <string_view>

namespace tollary::plugin::webhall::incoming {

namespace syn = kerrow::atom::syndication;

namespace {

bool begins_with(std::string const& text, std::string const& head) { return text.compare(0, head.size(), head) == 0; }

// "uri|local|prefix" or "uri|local" as reported by the reader: the local
// name; a plain name stays.
std::string local_name(std::string const& name) {
    std::string::size_type const bar = name.find('|');
    if (bar == std::string::npos)
        return name;
    std::string::size_type const end = name.find('|', bar + 1);
    return name.substr(bar + 1, end == std::string::npos ? std::string::npos : end - bar - 1);
}

// The rebuilt content must read again as XML: markup characters of the
// received (already unescaped) text are written as references.
void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
}

class content_builder : public atom::custom_handler {
public:
    content_builder(std::string& buffer, std::string name) : buffer_(buffer), name_(std::move(name)) {}

    custom_handler* start_element(const std::string& name, const atom::attribute_map& attributes) override {
        std::string const local = local_name(name);
        buffer_ += '<';
        buffer_ += local;
        // Two qualified attributes may share a local name; the first stays.
        std::set<std::string> written;
        for (auto const& [attribute, value] : attributes) {
            std::string const attribute_name = local_name(attribute);
            if (!written.insert(attribute_name).second)
                continue;
            buffer_ += ' ';
            buffer_ += attribute_name;
            buffer_ += "='";
            append_escaped(buffer_, value);
            buffer_ += '\'';
        }
        buffer_ += '>';
        return new content_builder(buffer_, local);
    }
    void text(const std::string& text) override { append_escaped(buffer_, text); }
    void end_element() override {
        if (!name_.empty())
            buffer_ += "</" + name_ + ">\n";
    }

private:
    std::string& buffer_;
    std::string name_;
};

// The whole text of one element into a field: its first run replaces the
// value, later runs of the same element append.
class text_field_handler : public atom::custom_handler {
public:
    text_field_handler(std::string& field, std::optional<std::string>* present = nullptr)
        : field_(field), present_(present) {}
    custom_handler* start_element(const std::string&, const atom::attribute_map&) override { return nullptr; }
    void text(const std::string& text) override {
        if (first_)
            field_.clear();
        first_ = false;
        field_ += text;
        if (present_)
            *present_ = field_;
    }
    void end_element() override {}

private:
    std::string& field_;
    std::optional<std::string>* present_;
    bool first_ = true;
};

class person_handler : public atom::person_handler {
public:
    explicit person_handler(incoming_entry* record) : record_(record) {}
    void name(const std::string& text) override { record_->author_name = text; }

private:
    incoming_entry* record_;
};

class entry_handler : public atom::entry_handler {
public:
    explicit entry_handler(incoming_entry* record) : record_(record) {}
    ~entry_handler() override { record_->content = std::move(buffer_); }

    atom::custom_handler* create_custom_handler(const std::string& name, const atom::attribute_map&) override {
        std::string const plexo = std::string(syn::PLEXO_ATOM_NAMESPACE) + "|";
        if (begins_with(name, plexo + "director_duration"))
            return new text_field_handler(record_->director_duration);
        if (begins_with(name, plexo + "channel"))
            return new text_field_handler(record_->channel);
        if (begins_with(name, plexo + "alternative_concept"))
            return new text_field_handler(record_->alternative_concept);
        if (begins_with(name, std::string(syn::ATOM_NAMESPACE) + "|summary")) {
            summary_text_.clear();
            return new text_field_handler(summary_text_, &record_->summary);
        }
        return nullptr;
    }
    void id(const std::string& text) override { record_->id = text; }
    void title(const std::string& text) override { record_->title = text; }
    atom::custom_handler* content(const std::string& type) override {
        if (!kerrow::http::parse_mime_type(type, record_->content_type))
            return nullptr;
        return new content_builder(buffer_, "");
    }
    atom::person_handler* author() override { return new person_handler(record_); }
    void category(const std::string& term, const std::string& scheme, const std::string& label) override {
        record_->categories[term] = {label, scheme};
    }

private:
    incoming_entry* record_;
    std::string buffer_;
    std::string summary_text_;
};

} // namespace

atom::entry_handler* document_factory::create_entry_handler() { return new entry_handler(record_); }

std::vector<std::string> parse_incoming_entry(std::string const& text, incoming_entry& record) {
    atom::context parser(std::make_unique<document_factory>(&record));
    parser.parse_data(text.data(), static_cast<std::int64_t>(text.size()));
    parser.parse_data(nullptr, 0);
    std::vector<std::string> errors;
    if (auto const* list = parser.get_errors())
        errors = *list;
    return errors;
}

} // namespace tollary::plugin::webhall::incoming
