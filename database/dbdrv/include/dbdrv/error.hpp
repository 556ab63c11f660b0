#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace dbdrv {

// A database failure: a readable text and the number the database
// libraries act on. The numbers are those of the Oracle client, which the
// callers were written against; the drivers map their own failures onto
// them (code::...), and a text that starts "ORA-NNNNN" (a stored function
// that raises such an error) carries NNNNN.
class error : public std::runtime_error {
public:
    error(std::string const& message, int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

namespace code {
inline constexpr int none = 0;
inline constexpr int unique_violation = 1;        // a key that is there already
inline constexpr int invalid_sql = 900;           // not SQL, or a name that is no identifier
inline constexpr int invalid_identifier = 904;    // a column the table does not have
inline constexpr int table_missing = 942;         // a table or view the database does not have
inline constexpr int not_logged_on = 1012;        // no open session
inline constexpr int null_value = 1405;           // a NULL where a number was asked for
inline constexpr int invalid_number = 1722;       // a text that is no number
inline constexpr int date_format = 1861;          // a text that is no date
inline constexpr int lost_connection = 3113;      // the link to the server broke
inline constexpr int object_missing = 4043;       // a payload type the database does not have
inline constexpr int undefined_function = 6550;   // a stored function the database does not have
inline constexpr int unresolved_name = 12154;     // a tnsname no driver knows
inline constexpr int unreachable = 12541;         // the server or the file cannot be reached
inline constexpr int numeric_overflow = 22053;    // a number past 32 bits
inline constexpr int invalid_lob_locator = 22275; // reading a NULL large object
inline constexpr int subscriber_exists = 24034;
inline constexpr int not_a_subscriber = 24035;
inline constexpr int queue_missing = 25200;
inline constexpr int type_mismatch = 25215;       // queue table and payload type disagree
inline constexpr int dequeue_timeout = 25228;     // no message within the wait
inline constexpr int bad_rule = 25448;            // a subscriber rule that does not compile
inline constexpr int value_too_large = 32005;     // a text past its parameter's room
inline constexpr int no_session_begun = 32012;    // reopen before any session
} // namespace code

// NNNNN when the text starts (after blanks) with "ORA-" and five digits,
// else 0.
int oracle_code_of(std::string_view message) noexcept;

} // namespace dbdrv
