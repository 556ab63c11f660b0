#pragma once

// A Pennork client for tests: raw bytes over loopback, and the lines that
// come back decoded into their fields (bare or counted chunks).

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "raw_client.hpp"

namespace twiglet_testing {

using fields_t = std::vector<std::string>;

// The complete messages at the start of `bytes`; a cut-off one is left out.
// A malformed line makes the test fail.
inline std::vector<fields_t> decode_messages(std::string const& bytes) {
    std::vector<fields_t> out;
    std::size_t at = 0;
    for (;;) {
        fields_t fields;
        std::string field;
        bool ended = false;
        std::size_t p = at;
        while (p < bytes.size()) {
            char const c = bytes[p];
            if (c == '{') {
                std::size_t const close = bytes.find('}', p);
                if (close == std::string::npos) return out;
                std::size_t const n = std::strtoul(bytes.c_str() + p + 1, nullptr, 10);
                if (close + 1 + n > bytes.size()) return out;
                field.append(bytes, close + 1, n);
                p = close + 1 + n;
            } else if (c == ' ') {
                fields.push_back(std::move(field));
                field.clear();
                ++p;
            } else if (c == '\r') {
                if (p + 1 >= bytes.size()) return out;
                EXPECT_EQ(bytes[p + 1], '\n') << "a line end without LF at " << p;
                fields.push_back(std::move(field));
                p += 2;
                ended = true;
                break;
            } else {
                field += c;
                ++p;
            }
        }
        if (!ended) return out;
        out.push_back(std::move(fields));
        at = p;
    }
}

class pennork_client {
public:
    pennork_client(int port, std::function<void()> pump) : raw(port, std::move(pump)) {}

    std::vector<fields_t> messages() const { return decode_messages(raw.received()); }
    // Everything received so far counts as seen.
    void skip() {
        raw.read_available();
        seen_ = messages().size();
    }

    // Sends a line (CR LF added) and waits for the reply of its id that
    // is not its "begin"; answers every message not seen before, up to
    // and with the reply.
    std::vector<fields_t> ask(std::string const& line) {
        EXPECT_TRUE(raw.send(line + "\r\n"));
        return until_reply(line.substr(0, line.find(' ')));
    }
    // The same for a line sent already, of id `id`.
    std::vector<fields_t> until_reply(std::string const& id) {
        std::vector<fields_t> all;
        auto const replied = [&] {
            all = messages();
            for (std::size_t i = seen_; i < all.size(); ++i)
                if (!all[i].empty() && all[i][0] == id && !(all[i].size() == 2 && all[i][1] == "begin")) {
                    all.resize(i + 1);
                    return true;
                }
            return false;
        };
        bool const ok = raw.wait_for(replied);
        EXPECT_TRUE(ok) << "no reply to: " << id << "\nreceived: " << raw.received();
        if (!ok) return {};
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(seen_));
        seen_ += all.size();
        return all;
    }
    // The reply alone.
    fields_t reply(std::string const& line) {
        auto const all = ask(line);
        return all.empty() ? fields_t{} : all.back();
    }
    // Waits until `count` messages have arrived in all.
    bool wait_for_messages(std::size_t count) {
        return raw.wait_for([&] { return messages().size() >= count; });
    }

    raw_client raw;

private:
    std::size_t seen_ = 0;
};

} // namespace twiglet_testing
