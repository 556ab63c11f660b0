#include "plexo_engine/queries.hpp"

#include "plexo_engine/plexo_exception.hpp"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <stdexcept>

namespace tollary::plugin::plexo_util {

namespace {

class parse_error : public std::runtime_error {
public:
    parse_error() : std::runtime_error("Error while parsing TC_INFO input") {}
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void log20(kerrow::logger_ptr const& logger, std::string const& text) {
    if (logger && logger->should_log(20))
        logger->stream(20) << text;
}

} // namespace

version_list parse_version(std::string_view text) {
    version_list list;
    std::size_t previous_end = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        list.push_back(text.substr(previous_end, i - previous_end) == " Beta" ? -1 : 0);
        std::int64_t value = 0;
        while (i < text.size() && is_digit(text[i]))
            value = std::min<std::int64_t>(value * 10 + (text[i++] - '0'), INT32_MAX);
        list.push_back(static_cast<std::int32_t>(value));
        previous_end = i;
    }
    return list;
}

bool version_lower(version_list const& a, version_list const& b) {
    auto const n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto const x = i < a.size() ? a[i] : 0;
        auto const y = i < b.size() ? b[i] : 0;
        if (x < y)
            return true;
        if (x > y)
            return false;
    }
    return false;
}

version_list const& minimum_tc_version() {
    static version_list const minimum = parse_version("Version: 3.8.3.61429");
    return minimum;
}

std::vector<tc_source> read_tc_info(std::string_view text) {
    std::vector<tc_source> sources;
    std::size_t at = 0;
    auto expect = [&](char c) {
        if (at >= text.size() || text[at] != c)
            throw parse_error();
        ++at;
    };
    auto name = [&] {
        expect('\'');
        auto const close = text.find('\'', at);
        if (close == std::string_view::npos)
            throw parse_error();
        std::string n(text.substr(at, close - at));
        at = close + 1;
        return n;
    };
    expect('{');
    for (;;) {
        if (at < text.size() && text[at] == '}') {
            ++at;
            if (at != text.size())
                throw parse_error();
            return sources;
        }
        if (at >= text.size() || !is_digit(text[at]))
            throw parse_error();
        std::int64_t index = 0;
        while (at < text.size() && is_digit(text[at])) {
            index = index * 10 + (text[at++] - '0');
            if (index > INT32_MAX)
                throw parse_error();
        }
        expect(',');
        auto first = name();
        expect(',');
        auto second = name();
        if (at >= text.size() || text[at] != '}')
            expect(';');
        sources.push_back({static_cast<std::int32_t>(index), std::move(first), std::move(second)});
    }
}

tc_info_table make_tc_info_table(std::vector<tc_source> const& sources, kerrow::logger_ptr const& logger) {
    auto table = std::make_shared<std::unordered_map<std::string, std::string>>();
    for (auto const& s : sources) {
        auto const index = std::to_string(s.index);
        for (auto const& key : {index, s.first_name + ":" + s.second_name})
            if (!table->emplace(key, index).second)
                log20(logger, "Multiple timecode source index: '" + key + "'\n");
    }
    return table;
}

namespace {

// Sends `command` and awaits its answer; nothing when the send is refused
// or the answer abandoned; a failure is logged and stored in `result`.
template <class T>
std::optional<std::string> ask(coro::yield_context yield, command_sender& sender, char const* command,
                               coro::promise<T> const& result, kerrow::logger_ptr const& logger,
                               char const* what) {
    try {
        return sender.send(command).get(yield);
    } catch (plexo_engine::plexo_exception const&) {
    } catch (coro::no_result_exception const&) {
    } catch (boost::system::system_error const& e) {
        log20(logger, std::string("Error while retrieving ") + what + ": " + e.what() + "\n");
        result.set_exception(std::current_exception());
    }
    return std::nullopt;
}

} // namespace

void query_version(coro::yield_context yield, command_sender sender, coro::promise<bool> result,
                   kerrow::logger_ptr logger) {
    if (auto answer = ask(yield, sender, version_command, result, logger, "MAIN VERSION"))
        result.set_value(!version_lower(parse_version(*answer), minimum_tc_version()));
}

void query_ready_to_draw(coro::yield_context yield, command_sender sender, coro::promise<bool> result,
                         kerrow::logger_ptr logger) {
    if (auto answer = ask(yield, sender, ready_to_draw_command, result, logger, "COMMAND_EXIST"))
        result.set_value(*answer == "1");
}

void query_tc_info(coro::yield_context yield, command_sender sender, coro::promise<tc_info_table> result,
                   kerrow::logger_ptr logger) {
    auto answer = ask(yield, sender, tc_info_command, result, logger, "TC_INFO table");
    if (!answer)
        return;
    try {
        result.set_value(make_tc_info_table(read_tc_info(*answer), logger));
    } catch (parse_error const&) {
        log20(logger, "Bad TC info: '" + *answer + "'\n");
        result.set_exception(std::current_exception());
    }
}

} // namespace tollary::plugin::plexo_util
