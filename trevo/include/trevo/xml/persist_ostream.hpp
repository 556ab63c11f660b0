#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include <boost/function.hpp>

#include "trevo/errors.hpp"

namespace kerrow {
class logger_base;
}

namespace tollary::trevo {

// Where persist_to_xml writes: one output stream per target, opened and
// closed once each. The empty target is the factory's default file.
class ostream_factory {
public:
    ostream_factory() = default;
    ostream_factory(ostream_factory const&) = default;
    ostream_factory& operator=(ostream_factory const&) = default;
    virtual ~ostream_factory();

    std::shared_ptr<std::ostream> open(std::string const& target) { return do_open(target); }
    void close(std::string const& target) { do_close(target); }

private:
    virtual std::shared_ptr<std::ostream> do_open(std::string const& target) = 0;
    virtual void do_close(std::string const& target);
};

// Writes each target safely. For the file f of a target:
// - open writes f.part (created with the process's default permissions);
// - close flushes f.part and syncs it to disk, runs the validator on it,
//   moves f to f.1 and f.part to f, and syncs the directory. Any failure
//   there removes f.part and throws trevo_io_error "Failed to write file
//   f\n  <reason>"; f is then unchanged, or (when the last rename failed)
//   absent with its previous content as f.1.
// So a crash at any moment leaves a complete file as f or, between the two
// renames, as f.1 (which read_and_backup falls back to).
//
// Targets: "" is the default file; "file:///abs/path" is /abs/path (the
// path keeps its leading "/"). Anything else is refused by open with
// trevo_io_error, before any file is touched: "Unknown target: <t>" when it
// is not a file target at all, "Unusable target: <t> ..." when it names no
// absolute file path.
//
// One pass: construct, set_validator, persist_to_xml, destroy. Used by one
// thread at a time; copies share the open streams, the validator and the
// logger. A target left open (writing threw) is closed when the last copy
// goes, and its f.part stays until the next write of the target.
class persist_ostream : public ostream_factory {
public:
    // Gets the stream over the written f.part and the logger; throws a
    // std::runtime_error saying what is wrong to reject the file.
    using validator_type = boost::function<void(std::istream&, std::shared_ptr<kerrow::logger_base>)>;

    persist_ostream(std::string const& default_target, std::shared_ptr<kerrow::logger_base> logger);
    persist_ostream(persist_ostream const&) = default;
    persist_ostream(persist_ostream&&) = default;
    ~persist_ostream() override;

    // An empty function switches validation off.
    void set_validator(validator_type const& validator);

private:
    // The file a target names; trevo_io_error for a target that names none.
    std::string get_filename(std::string const& target) const;
    std::shared_ptr<std::ostream> do_open(std::string const& target) override;
    void do_close(std::string const& target) override;
    void validate_file(std::string const& part_file) const;

    std::string default_target;
    std::map<std::string, std::shared_ptr<std::ostream>> streams;
    validator_type validator;
    std::shared_ptr<kerrow::logger_base> logger;
};

} // namespace tollary::trevo
