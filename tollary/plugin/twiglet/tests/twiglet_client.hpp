#pragma once

// A twiglet client for tests: speaks the wire format over a raw_client
// and decodes what comes back with the system's own field framing, so
// that counted fields (XML, texts with blanks) arrive whole.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kerrow/protocols/field_decoder.hpp"
#include "kerrow/protocols/message.hpp"
#include "kerrow/protocols/message_accumulator.hpp"
#include "kerrow/protocols/message_consumer.hpp"
#include "raw_client.hpp"

namespace twiglet_testing {

using fields_t = std::vector<std::string>;

// The events that came before a command's reply, and the reply.
struct answer {
    std::vector<fields_t> events;
    fields_t reply;
};

class twiglet_client : private kerrow::message_consumer {
public:
    twiglet_client(int port, std::function<void()> pump)
        : raw_(port, std::move(pump)), accumulator_(std::make_shared<kerrow::message_accumulator>(static_cast<kerrow::message_consumer*>(this))) {
        decoder_.install(accumulator_);
    }

    bool connected() const noexcept { return raw_.connected(); }
    raw_client& raw() noexcept { return raw_; }

    // Sends one line of these fields.
    bool send(fields_t const& fields) {
        kerrow::message m(fields.at(0));
        for (std::size_t i = 1; i < fields.size(); ++i) m(fields[i]);
        return raw_.send(m.text() + "\r\n");
    }

    // Sends a command (field 0 its id) and waits for the line that starts
    // with that id; the messages before it are its events.
    answer ask(fields_t const& fields) {
        EXPECT_TRUE(send(fields));
        return wait_reply(fields.at(0));
    }
    answer wait_reply(std::string const& id) {
        answer a;
        bool const ok = raw_.wait_for([&] {
            decode();
            for (std::size_t i = 0; i < messages_.size(); ++i) {
                if (!messages_[i].empty() && messages_[i][0] == id) {
                    a.events.assign(messages_.begin(), messages_.begin() + static_cast<long>(i));
                    a.reply = messages_[i];
                    messages_.erase(messages_.begin(), messages_.begin() + static_cast<long>(i) + 1);
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(ok) << "no reply to " << id;
        return a;
    }

    // Messages decoded so far and not yet taken by a reply.
    std::vector<fields_t>& pending() {
        raw_.read_available();
        decode();
        return messages_;
    }
    // Waits until at least `count` messages are pending.
    bool wait_pending(std::size_t count) {
        return raw_.wait_for([&] {
            decode();
            return messages_.size() >= count;
        });
    }

    void close() { raw_.close(); }

private:
    void message_received(fields_t const& fields) override { messages_.push_back(fields); }

    void decode() {
        std::string const& bytes = raw_.received();
        while (used_ < bytes.size()) {
            auto const r = decoder_.parse(std::string_view(bytes).substr(used_));
            used_ += r.consumed;
            if (r.what == kerrow::field_decoder::outcome::line_complete) {
                decoder_.complete_line();
            } else if (r.what != kerrow::field_decoder::outcome::more) {
                ADD_FAILURE() << "bad framing from the server: " << r.text;
                used_ = bytes.size();
            }
            if (r.consumed == 0) break;
        }
    }

    raw_client raw_;
    kerrow::field_decoder decoder_;
    std::shared_ptr<kerrow::message_accumulator> accumulator_;
    std::size_t used_ = 0;
    std::vector<fields_t> messages_;
};

// References replaced by "R" ("#" stays): the shape of an event without
// the identities of its nodes. XML fields become "XML".
inline fields_t shape(fields_t const& fields) {
    fields_t out;
    for (auto const& f : fields) {
        if (f.size() > 1 && f[0] == '#' && f.find_first_not_of("0123456789", 1) == std::string::npos)
            out.push_back("R");
        else if (!f.empty() && f[0] == '<')
            out.push_back("XML");
        else
            out.push_back(f);
    }
    return out;
}

inline std::vector<fields_t> shapes(std::vector<fields_t> const& events) {
    std::vector<fields_t> out;
    for (auto const& e : events) out.push_back(shape(e));
    return out;
}

} // namespace twiglet_testing
