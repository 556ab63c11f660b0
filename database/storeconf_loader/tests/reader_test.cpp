// The parameter-table reader as its users load it, on SQLite and
// PostgreSQL tables that sqlite3 and psql fill and read.

#include <gtest/gtest.h>

#include "dbapi/dberror.hpp"
#include "dbapi/loaders.hpp"
#include "dbtest/test_database.hpp"
#include "kerrow/testing/captured_stream.hpp"
#include "kerrow/testing/test_log.hpp"

namespace {

using namespace tollary::storeback;
using dbtest::backend;

class storeconf_reader : public testing::TestWithParam<backend> {
protected:
    void SetUp() override {
        // Needed before reader(), since the loader takes the library from this folder.
        tollary::plugin::zarn_oci::set_library_folder(TOLLARY_BIN_DIR);
        // Five rows: a plain key, a name held twice, a name with a quote, and a value to
        // overwrite.
        db.sql("CREATE TABLE zarn_parameters (name TEXT, value TEXT);\n"
               "INSERT INTO zarn_parameters VALUES ('protocol', '4'), ('twice', 'first'), ('twice', 'second'), "
               "('it''s', 'quoted'), ('long', 'old');");
        settings = {{"tnsname", db.tnsname()},
                    {"schemaname", GetParam() == backend::postgresql ? "PUBLIC" : "ZARN"}};
    }
    void TearDown() override { tollary::plugin::zarn_oci::set_library_folder({}); }
    // Called by each test rather than in SetUp, so that a test can change settings first; the
    // reader connects as it is built, and a later tnsname would not be used.
    std::unique_ptr<dbconfig_reader> reader() {
        std::unique_ptr<dbconfig_reader> r(tollary::plugin::zarn_oci::load_storeconf_loader(settings, log.logger));
        EXPECT_NE(r, nullptr);
        return r;
    }

    kerrow::testing::test_log log;
    kerrow::testing::scoped_capture err{std::cerr};
    // The reader is a local of each test body, so it logs off before this member removes the
    // database.
    dbtest::test_database db{GetParam()};
    std::map<std::string, std::string> settings;
};

TEST_P(storeconf_reader, parameters_by_name) {
    auto r = reader();
    std::string value = "kept";
    EXPECT_TRUE(r->get_parameter("protocol", value));
    EXPECT_EQ(value, "4");
    // Back to a marker that no row holds, to tell an untouched value from one read again.
    value = "kept";
    EXPECT_TRUE(r->get_parameter("no such key", value));
    EXPECT_EQ(value, "kept") << "no row leaves the value";
    EXPECT_TRUE(r->get_parameter("twice", value));
    EXPECT_EQ(value, "second") << "the row read last";
    EXPECT_TRUE(r->get_parameter("it's", value));
    EXPECT_EQ(value, "quoted");
    // One character over the 99 allowed: binding the key raises a driver error, which
    // get_parameter turns into false after a rollback.
    EXPECT_FALSE(r->get_parameter(std::string(100, 'k'), value)) << "a key past its room fails, logged";
    EXPECT_TRUE(log.contains("Error: DB config reader failed to get configuration  for key: '"));
    EXPECT_TRUE(r->get_parameter("protocol", value)) << "and the reader goes on";
}

TEST_P(storeconf_reader, parameters_are_stored_and_committed) {
    auto r = reader();
    r->set_parameter("long", std::string(99, 'v'));
    // The client is a separate process, so it sees the new value only once set_parameter has
    // committed.
    EXPECT_EQ(db.sql("SELECT value FROM zarn_parameters WHERE name = 'long';"), std::string(99, 'v') + "\n");
    r->set_parameter("absent", "x"); // no row: nothing to update, no failure
    // Still the five rows of SetUp: the update of an absent name inserted nothing.
    EXPECT_EQ(db.sql("SELECT COUNT(*) FROM zarn_parameters;"), "5\n");
    try {
        r->set_parameter("long", std::string(100, 'v'));
        ADD_FAILURE() << "a value of 100 characters was stored";
    } catch (dberror const& e) {
        // The driver's own code, which set_parameter passes on in the dberror.
        EXPECT_EQ(e.errcode(), 32005);
    }
    EXPECT_EQ(db.sql("SELECT value FROM zarn_parameters WHERE name = 'long';"), std::string(99, 'v') + "\n");
}

TEST_P(storeconf_reader, character_set_ids) {
    auto r = reader();
    std::string id;
    EXPECT_TRUE(r->get_charset_id("AL32UTF8", id));
    EXPECT_EQ(id, "873");
    EXPECT_TRUE(r->get_charset_id("UTF8", id));
    EXPECT_EQ(id, "871");
    // id still holds "871" here, so the empty text shows that an unknown name overwrites it,
    // unlike a missing key in get_parameter.
    EXPECT_TRUE(r->get_charset_id("NO_SUCH_SET", id));
    EXPECT_EQ(id, "");
}

TEST_P(storeconf_reader, without_a_database_lookups_are_false_and_updates_throw) {
    settings["tnsname"] = db.missing_tnsname();
    auto r = reader();
    EXPECT_TRUE(log.contains("Error: DB config reader failed to connect to DB.\n  Error message: "));
    EXPECT_TRUE(log.contains("  Error code: 12541\n"));
    std::string value = "kept";
    EXPECT_FALSE(r->get_parameter("protocol", value));
    EXPECT_EQ(value, "kept");
    EXPECT_FALSE(r->get_charset_id("AL32UTF8", value));
    try {
        r->set_parameter("protocol", "5");
        ADD_FAILURE() << "no dberror";
    } catch (dberror const& e) {
        // Detail and code come from opening the session, which fails before the UPDATE is tried;
        // the 12541 of the first connect appears only in the log.
        EXPECT_EQ(e.detail(), "storeback DB session: Failed to reopen");
        EXPECT_EQ(e.errcode(), 32012);
    }
    EXPECT_TRUE(log.contains("storeback DB session: Failed to reopen session.\n  Message: "));
}

TEST_P(storeconf_reader, the_connect_string_overrides_the_separate_keys) {
    settings["tnsname"] = "sqlite:/nowhere";
    // The part after the @ has to win: with the separate tnsname the lookup would not find the
    // table's "4".
    settings["connect_string"] = "tollary/secret@" + db.tnsname(); // the cluster trusts its user
    auto r = reader();
    std::string value;
    EXPECT_TRUE(r->get_parameter("protocol", value));
    EXPECT_EQ(value, "4");
}

INSTANTIATE_TEST_SUITE_P(backends, storeconf_reader, testing::Values(backend::sqlite, backend::postgresql),
                         dbtest::backend_names());

} // namespace
