#pragma once

#include <iosfwd>

namespace tollary::plugin::avpcl {

// "MIXED" (0), "ATC LTC" (17), "ATC VITC" (18), else "Unknown".
char const* register_name(int register_code);

// The register whose samples a handler takes: the highest code seen so
// far. It never goes down.
class preferred_register {
public:
    // False for a sample of a lower register (dropped). A higher one becomes
    // preferred, with the line "AV-PCL is using time code register: ..." on `log`.
    bool offer(int register_code, std::ostream& log);
    int code() const noexcept { return code_; }

private:
    int code_ = -1;
};

} // namespace tollary::plugin::avpcl
