#pragma once

#include <stdexcept>
#include <string>

namespace tollary::storeback {

// The one exception of the database libraries: the database's text (what),
// the failed step or the statement (detail) and the Oracle error number
// (errcode, 0 for none). Defined once, in dbapi, so that every library
// and caller catches the same type.
class dberror : public std::runtime_error {
public:
    // Also writes "\nDBError: <message>\nDetails: <detail>\ncode: <code>\n"
    // to the standard error stream (copies write nothing).
    dberror(std::string const& message, std::string const& detail, int code);
    dberror(dberror const&) = default;
    dberror& operator=(dberror const&) = default;
    ~dberror() override;

    std::string detail() const { return detail_; }
    int errcode() const noexcept { return code_; }
    // The detail directly followed by the code, on the standard error
    // stream (no separator, no line end).
    void print_error() const;

private:
    std::string detail_;
    int code_;
};

} // namespace tollary::storeback
