/*
 * Carries findings from the code that meets them to a receiver chosen by the caller. Binding code
 * takes a report_interface, keeps a field_path that follows its descent into fields and rows, and
 * hands place and text together to add_warning or add_error. Scoped elements push on entry and pop
 * on exit, so the path fits the current depth even after an early return. One receiver stores the
 * findings with counts for later reading or printing; the other drops them for callers that need
 * just the outcome.
 */
#pragma once
// Receivers of reading and binding findings, and the place of a finding.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace morflib {

enum class report_message_type : int { warning = 0, error = 1 };

struct report_message {
    report_message(report_message_type type, std::string text, std::string location);

    report_message_type type;
    std::string text;
    // Kept as plain text, so a stored message does not depend on a field_path that has since
    // changed.
    std::string location;
};

enum class field_path_kind : std::uint32_t {
    model = 0,
    schema = 1,
    payload = 2,
    field = 3,
    sceneinfo = 4,
    master_template_link = 5,
    visualizations = 6,
    visualization = 7,
};

struct field_path_element {
    field_path_kind kind;
    std::string name;
};

// Where in a model or payload a finding belongs, outermost first.
class field_path {
public:
    field_path() = default;

    void push(field_path_kind kind);
    // The name tells apart elements of one kind: binding passes a field's name, or a row number
    // counted from 1 as text.
    void push(field_path_kind kind, std::string name);
    void pop();

    const std::vector<field_path_element>& elements() const { return elements_; }
    // The printed form: payload->'items'->payload 2->'name'
    std::string to_string() const;

private:
    std::vector<field_path_element> elements_;
};

// Pushes one path element for the life of a scope.
class scoped_field_path_element {
public:
    scoped_field_path_element(field_path& path, field_path_kind kind);
    scoped_field_path_element(field_path& path, field_path_kind kind, std::string name);
    ~scoped_field_path_element();
    // A copy would pop the same element a second time when it is destroyed.
    scoped_field_path_element(const scoped_field_path_element&) = delete;
    scoped_field_path_element& operator=(const scoped_field_path_element&) = delete;

private:
    // A reference, so the path must outlive this object, and objects on one path must end in
    // reverse order of their creation.
    field_path& path_;
};

class report_interface {
public:
    report_interface() = default;
    // There is no data to copy here; the defaulted copy and move constructors of the derived
    // classes both go through this one.
    report_interface(const report_interface&) {}
    report_interface& operator=(const report_interface&) { return *this; }

    virtual void add_warning(const field_path& path, const std::string& text) = 0;
    virtual void add_warning(std::uint32_t position, const std::string& text) = 0;
    virtual void add_warning(const std::string& text) = 0;
    virtual void add_error(const field_path& path, const std::string& text) = 0;
    virtual void add_error(std::uint32_t position, const std::string& text) = 0;
    virtual void add_error(const std::string& text) = 0;

protected:
    // Reports live as their concrete class; never deleted through this base.
    ~report_interface() = default;
};

// Discards every finding.
class null_report : public report_interface {
public:
    null_report() = default;
    null_report(const null_report&) = default;
    null_report(null_report&&) = default;

    void add_warning(const field_path&, const std::string&) override {}
    void add_warning(std::uint32_t, const std::string&) override {}
    void add_warning(const std::string&) override {}
    void add_error(const field_path&, const std::string&) override {}
    void add_error(std::uint32_t, const std::string&) override {}
    void add_error(const std::string&) override {}
};

// Collects every finding in the order it was added.
class report : public report_interface {
public:
    using const_iterator = std::vector<report_message>::const_iterator;

    report();
    report(const report&) = default;
    // Declaring the move constructor deletes the implicit copy assignment, here and in
    // null_report, so a report can be constructed from another but not assigned.
    report(report&&) = default;

    void add_warning(const field_path& path, const std::string& text) override;
    void add_warning(std::uint32_t position, const std::string& text) override;
    void add_warning(const std::string& text) override;
    void add_error(const field_path& path, const std::string& text) override;
    void add_error(std::uint32_t position, const std::string& text) override;
    void add_error(const std::string& text) override;

    std::uint32_t error_count() const { return error_count_; }
    std::uint32_t warning_count() const { return warning_count_; }
    std::string get_generator() const { return generator_; }
    // Adding a message may reallocate the vector, so iterators taken before an add must not be
    // used after it.
    const_iterator messages_begin() const { return messages_.begin(); }
    const_iterator messages_end() const { return messages_.end(); }

private:
    void add(report_message_type type, const std::string& text, std::string location);

    std::string generator_;
    std::vector<report_message> messages_;
    std::uint32_t error_count_ = 0;
    std::uint32_t warning_count_ = 0;
};

std::ostream& operator<<(std::ostream& os, const report_message& message);
std::ostream& operator<<(std::ostream& os, const report& r);

} // namespace morflib
