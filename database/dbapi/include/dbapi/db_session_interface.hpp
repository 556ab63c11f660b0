#pragma once

// The database session as its users see it: rows of elements, element data
// by id, ids of a sub-category, update statements and queries, with one
// reconnect and one retry after any database error. Sessions come from a
// `storeback` factory, which the library libstoreback.so makes through its
// export `create_storeback` (see dbapi/loaders.hpp); nothing links that
// library, everything works through these classes.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbapi/dberror.hpp"
#include "kerrow/log/logger.hpp"

namespace tollary::storeback {

// One row of the all-elements function, columns 1 to 10 in order.
struct db_element {
    std::int32_t id = 0;
    std::int32_t column2 = 0;
    std::string column3;
    std::string created; // column 4, a date, as YYYY-MM-DDTHH:MM:SS
    std::string slug;
    std::int32_t column6 = 0;
    std::int32_t column7 = 0;
    std::int32_t column8 = 0;
    float duration = 0;
    std::string content; // column 10, the element's XML
};

// One row of the data function: an element id and the element's XML.
struct db_result {
    std::int32_t id = 0;
    std::string content;
};

// The virtual operations keep this order (callers built against these
// declarations index the table by it). A session serves one thread at a
// time; callers that share one serialise their calls.
class db_session_interface {
public:
    db_session_interface() = default;
    db_session_interface(db_session_interface const&) = default;
    db_session_interface& operator=(db_session_interface const&) = default;
    virtual ~db_session_interface();

    // Nothing in the sessions of libstoreback.so: a call runs to its end.
    virtual void interrupt() = 0;
    // One attempt each; a failure is a dberror.
    virtual std::vector<db_element> try_get_elements(int days, std::string order) = 0;
    // The retry rule over try_get_elements (below); empty after failures.
    virtual std::vector<db_element> get_elements(int days, std::string order);
    virtual std::vector<db_result> try_get_data(std::vector<int> ids) = 0;
    // Runs the query; the option is the caller's (the SQL handler's
    // escaping option) and passes unchanged.
    virtual std::string try_run_query(std::string const& sql, std::string& option) = 0;
    // Appends the outcome to `result`.
    virtual void try_do_db_update(std::string const& sql, std::string& result) = 0;
    virtual std::string update_db(std::string const& sql);
    virtual std::string run_query(std::string const& sql, std::string& option);
    // True when the connection was made again.
    virtual bool reconnect() = 0;
    virtual std::vector<int> try_get_ids(std::string const& sub_category) = 0;
    // The content of the element: the first row of get_data_list for it,
    // empty when none came.
    virtual std::string get_data(int id);
    virtual std::vector<db_result> get_data_list(std::vector<int> ids);
    virtual std::vector<int> get_ids(std::string const& sub_category);
};
// The retry rule of get_elements, update_db, run_query, get_data_list and
// get_ids: one attempt; after a dberror one reconnect and, when it
// succeeded, one more attempt, whose dberror is dropped. The result is
// empty after two failures or a failed reconnect. Other exceptions pass.

// The session factory; the caller owns it and deletes it through the
// virtual destructor. Sessions outlive it.
class storeback {
public:
    storeback() = default;
    storeback(storeback const&) = default;
    storeback& operator=(storeback const&) = default;
    virtual ~storeback();
    // A session over the settings (the session keeps its own copy); it is
    // returned even when its first connect failed.
    virtual std::shared_ptr<db_session_interface> create_session(std::map<std::string, std::string>& settings) = 0;
};

// The export of libstoreback.so, C linkage.
using create_storeback_function = storeback* (*)(std::shared_ptr<kerrow::logger_base> logger);

} // namespace tollary::storeback
