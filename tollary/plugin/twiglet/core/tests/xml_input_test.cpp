// XML fields streamed into a tree builder while they arrive, under the
// document's lock, over real connections.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/xml_consumer.hpp"
#include "trevo/xml/xml_io.hpp"
#include "twiglet/locked_message_parser.hpp"

namespace twiglet_testing {
namespace {

namespace trevo = tollary::trevo;

// Exercises XML fields fed to a tree builder as their bytes arrive from real connections, against
// a document that must not change meanwhile. The fixture's field hook gives the server a parser
// that locks the document and drives the recording consumer, which notes finished nodes, parse
// errors and whether the lock was held. Each test sends bytes, pumps the server until something
// observable happens, then compares the outcome and the document's XML with the copy taken at the
// start.
struct outcome {
    std::vector<trevo::node> built;
    std::vector<std::string> failures;
    bool locked_while_parsing = true;
};

class recording_consumer : public trevo::xml_consumer<trevo::document_without_status_attribute_builder> {
public:
    recording_consumer(trevo::document const& doc, outcome* out) : xml_consumer(doc), doc_(doc), out_(out) {}
    // The probe runs before the base call, so it sees the lock the caller already holds. Joining
    // it first also means the flag is written before anyone reads it.
    void field_bytes_received(char const* bytes, std::size_t count) override {
        // Another thread must not get the lock while the builder works.
        std::thread probe([&] {
            trevo::document_lock lock(doc_, boost::defer_lock);
            if (lock.try_lock()) out_->locked_while_parsing = false;
        });
        probe.join();
        xml_consumer::field_bytes_received(bytes, count);
    }

protected:
    void node_built(trevo::node const& n) override { out_->built.push_back(n); }
    void parse_failed(std::string const& error) override { out_->failures.push_back(error); }

private:
    trevo::document doc_;
    outcome* out_;
};

class xml_input_test : public server_fixture {
protected:
    xml_input_test() {
        {
            // The inner block gives the lock back before tree() takes its own.
            trevo::document_lock lock(doc());
            std::istringstream in("<entry><show name=\"s\"><a/></show></entry>");
            trevo::load_document(doc(), in);
        }
        before_ = tree();
        // "<id> xml" makes the next field XML.
        st->field_hook = [this](fields_t const& fields) -> kerrow::message_parser_ptr {
            // For "1 xml <a/>" the hook sees {"1", "xml"} and the third field goes to the
            // consumer; for "2 next" it returns a null parser and the field stays plain text.
            if (fields.size() == 2 && fields[1] == "xml")
                return tollary::plugin::parlex::make_locked_parser<recording_consumer>(doc(), &result);
            return {};
        };
    }
    // result is declared before scope_ and so is destroyed after it; clearing here releases the
    // nodes under the lock while the document scope still exists.
    ~xml_input_test() override {
        trevo::document_lock lock(doc());
        result.built.clear();
    }

    trevo::document& doc() { return scope_.document(); }
    std::string tree() {
        trevo::document_lock lock(doc());
        std::ostringstream out;
        trevo::write_compact_xml(doc().as_node()->first_child(), out);
        return out.str();
    }
    std::string built_xml(std::size_t i) {
        trevo::document_lock lock(doc());
        std::ostringstream out;
        trevo::write_compact_xml(result.built.at(i), out);
        return out.str();
    }
    bool tree_unchanged() { return tree() == before_; }
    // Lets the server take what has been sent so far.
    void settle() {
        // A half-sent field gives no event to wait for, so this pumps a fixed 20 rounds, at least
        // 20 ms in all.
        for (int i = 0; i < 20; ++i) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    outcome result;

private:
    trevo::scoped_document scope_;
    std::string before_;
};

std::string chunk(std::string const& bytes) { return "{" + std::to_string(bytes.size()) + "}" + bytes; }

TEST_F(xml_input_test, a_field_sent_in_pieces_is_built_into_one_detached_element) {
    auto& c = connect();
    // The cut falls inside the attribute name "status", so the parser has to keep its state
    // between chunks.
    ASSERT_TRUE(c.send("1 xml " + chunk("<a x=\"1\" st")));
    settle();
    // 0xC3 travels alone in a chunk and its second byte, 0xA9, opens the next, splitting one UTF-8
    // character.
    ASSERT_TRUE(c.send(chunk("atus=\"bad\"><b>t") + chunk("\xC3")));
    ASSERT_TRUE(c.send(chunk("\xA9</b></a>") + "\r\n"));
    ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return !result.built.empty(); }));
    // The status attribute is gone from the built element, while x is kept.
    EXPECT_EQ(built_xml(0), "<a x=\"1\"><b>t\xC3\xA9</b></a>");
    {
        trevo::document_lock lock(doc());
        EXPECT_FALSE(result.built[0]->parent());
    }
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(result.locked_while_parsing);
    EXPECT_TRUE(st->messages.empty());
    EXPECT_TRUE(tree_unchanged());
}

TEST_F(xml_input_test, malformed_xml_fails_and_the_next_line_is_read_normally) {
    auto& c = connect();
    // {7} covers exactly "<a></b>", so the framing is valid and only the XML is wrong.
    ASSERT_TRUE(c.send("1 xml {7}<a></b>\r\n2 next\r\n"));
    ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return !st->messages.empty(); }));
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_NE(result.failures[0].find("XML parse error"), std::string::npos) << result.failures[0];
    EXPECT_TRUE(result.built.empty());
    EXPECT_EQ(st->messages[0], (fields_t{"2", "next"}));
    EXPECT_TRUE(tree_unchanged());
}

TEST_F(xml_input_test, a_client_gone_inside_a_chunk_leaves_nothing_behind) {
    auto& leaving = connect();
    auto& staying = connect();
    st->echo = true;
    // Only 10 of the 100 announced bytes are sent; the loss of the connection must report neither
    // a node nor a parse error.
    ASSERT_TRUE(leaving.send("1 xml {100}<a><b>half"));
    settle();
    leaving.close();
    ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return st->lost >= 1; }));
    EXPECT_TRUE(result.built.empty());
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(tree_unchanged());
    ASSERT_TRUE(staying.send("5 still here\r\n"));
    ASSERT_TRUE(staying.wait_for_lines(1));
    EXPECT_EQ(staying.received(), "5 still here\r\n");
}

TEST_F(xml_input_test, bad_framing_inside_an_xml_field_closes_the_connection_and_builds_nothing) {
    auto& c = connect();
    // The 5 bytes "<a><b" complete their chunk, then "{x}" stands where a byte count belongs, so
    // the failure is one of framing and the consumer hears of none.
    ASSERT_TRUE(c.send("1 xml {5}<a><b{x}\r\n"));
    ASSERT_TRUE(c.wait_for_eof());
    EXPECT_EQ(st->framing_failures.size(), 1u);
    EXPECT_TRUE(result.built.empty());
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(tree_unchanged());
}

} // namespace
} // namespace twiglet_testing
