/*
 * Builds the forgiving calls of a session on the single-attempt ones that a derived session
 * supplies. Each wraps its attempt in a lambda for with_retry, except get_data, which gets the
 * retry through get_data_list. A failure ends as an empty result, so the caller cannot tell it
 * from a query that found nothing.
 */
#include "dbapi/db_session_interface.hpp"

namespace tollary::storeback {

db_session_interface::~db_session_interface() = default;
storeback::~storeback() = default;

namespace {

// One attempt; after a dberror one reconnect and, when it worked, one more.
template <class R, class F> R with_retry(db_session_interface& session, F&& attempt) {
    try {
        return attempt();
    } catch (dberror const&) {
    }
    // This call stands outside both try blocks, so an exception from reconnect() itself reaches
    // the caller.
    if (!session.reconnect()) return R{};
    try {
        return attempt();
    } catch (dberror const&) {
    }
    return R{};
}

} // namespace

std::vector<db_element> db_session_interface::get_elements(int days, std::string order) {
    return with_retry<std::vector<db_element>>(*this, [&] { return try_get_elements(days, order); });
}

std::string db_session_interface::update_db(std::string const& sql) {
    return with_retry<std::string>(*this, [&] {
        // A fresh text for each attempt: whatever a failed first try appended does not end up in
        // front of the second's outcome.
        std::string result;
        try_do_db_update(sql, result);
        return result;
    });
}

std::string db_session_interface::run_query(std::string const& sql, std::string& option) {
    return with_retry<std::string>(*this, [&] { return try_run_query(sql, option); });
}

std::string db_session_interface::get_data(int id) {
    std::vector<db_result> const rows = get_data_list(std::vector<int>{id});
    return rows.empty() ? std::string() : rows.front().content;
}

std::vector<db_result> db_session_interface::get_data_list(std::vector<int> ids) {
    return with_retry<std::vector<db_result>>(*this, [&] { return try_get_data(ids); });
}

std::vector<int> db_session_interface::get_ids(std::string const& sub_category) {
    return with_retry<std::vector<int>>(*this, [&] { return try_get_ids(sub_category); });
}

} // namespace tollary::storeback
