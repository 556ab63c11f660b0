#pragma once
// Readers of model XML and payload XML. They never throw on content: every
// finding goes to the report and the result is a parse_status.

#include <exception>
#include <memory>
#include <string>

#include "morflib/model.hpp"
#include "morflib/payload.hpp"
#include "morflib/report.hpp"

namespace morflib {

// Ends a strict reading inside the library; parse catches it.
class semantic_morf_exception : public std::exception {
public:
    const char* what() const noexcept override { return "semantic_morf_exception"; }
};

class morf_to_model {
public:
    explicit morf_to_model(const std::string& xml_text);
    morf_to_model(const morf_to_model& other);
    morf_to_model& operator=(const morf_to_model& other);
    ~morf_to_model();

    parse_status parse(model& m);
    parse_status parse(model& m, report_interface& rep, bool strict);

private:
    std::unique_ptr<std::string> text_;
};

class morf_to_payload {
public:
    explicit morf_to_payload(const std::string& xml_text);
    morf_to_payload(const morf_to_payload& other);
    morf_to_payload& operator=(const morf_to_payload& other);
    ~morf_to_payload();

    parse_status parse(payload& p);
    parse_status parse(payload& p, report_interface& rep, bool strict);

private:
    std::unique_ptr<std::string> text_;
};

} // namespace morflib
