/*
 * Checks the libcurl wrappers themselves: the shared global initialisation, which objects own a
 * handle, how long lists and callbacks are kept, and how libcurl's error codes become exceptions.
 * No event loop is needed; the one real transfer uses the blocking curl_easy_perform against a
 * local server.
 */
#include "kerrow/curl/easy.hpp"
#include "kerrow/curl/multi.hpp"

#include <gtest/gtest.h>

#include "local_servers.hpp"

namespace {

TEST(curl_global, wrappers_share_one_initialisation_until_the_last_goes) {
    // A weak pointer, so that watching the shared initialisation does not keep it alive.
    std::weak_ptr<curl::detail::curl_global_impl> first;
    {
        auto a = std::make_unique<curl::easy>();
        first = curl::detail::curl_global_impl::get();
        auto m = std::make_unique<curl::multi>();
        EXPECT_EQ(curl::detail::curl_global_impl::get(), first.lock());
        a.reset();
        EXPECT_FALSE(first.expired()); // the multi still holds it
    }
    EXPECT_TRUE(first.expired());
    curl::easy again; // initialises libcurl anew
    EXPECT_NE(curl::detail::curl_global_impl::get(), nullptr);
}

TEST(curl_easy, a_view_never_cleans_up_the_handle) {
    curl::easy owner;
    { curl::easy view(owner.handle()); EXPECT_FALSE(view.owned()); }
    // Uses the handle after the view is gone. Had the view cleaned it up, this would work on freed
    // memory.
    EXPECT_NO_THROW(owner.setopt(CURLOPT_URL, std::string("http://127.0.0.1/")));
}

TEST(curl_easy, failed_options_throw_with_libcurls_text) {
    curl::easy e;
    try {
        // 999 lies outside the TLS versions libcurl knows, so the option is refused at once and no
        // transfer is needed.
        e.setopt(CURLOPT_SSLVERSION, 999L);
        FAIL();
    } catch (curl::easy_exception const& x) {
        EXPECT_EQ(x.code, CURLE_BAD_FUNCTION_ARGUMENT);
        EXPECT_EQ(x.message, curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
    }
}

TEST(curl_easy, header_lists_and_reinstalled_functions) {
    test_support::http_fixture server;
    curl::easy e;
    e.set_header_list({});
    EXPECT_EQ(e.kept_count(), 0u);
    e.set_header_list({"X-Test: one"});
    e.set_header_list({"X-Test: two"}); // the earlier list is released
    EXPECT_EQ(e.kept_count(), 1u);

    std::string first, second;
    e.set_write_function([&](char* p, std::size_t s, std::size_t n) { first.append(p, s * n); return s * n; });
    e.set_write_function([&](char* p, std::size_t s, std::size_t n) { second.append(p, s * n); return s * n; });
    // One header list and two write functions. A new list replaces the old one, but an installed
    // function is kept even after another takes its place.
    EXPECT_EQ(e.kept_count(), 3u);
    std::string headers;
    e.set_header_function([&](char* p, std::size_t s, std::size_t n) { headers.append(p, s * n); return s * n; });
    e.setopt(CURLOPT_URL, server.url("/echo"));
    e.setopt(CURLOPT_COPYPOSTFIELDS, std::string()); // an empty POST
    ASSERT_EQ(curl_easy_perform(e.handle()), CURLE_OK);
    // The replaced function is still kept but no longer called.
    EXPECT_EQ(first, "");
    // The server sends the request's X-Test value back as X-Got-Test, which shows that the second
    // list was the one sent.
    EXPECT_NE(headers.find("X-Got-Test: two"), std::string::npos);
    EXPECT_EQ(e.response_code(), 200);
}

TEST(curl_easy, response_code_is_zero_before_any_response) {
    curl::easy e;
    EXPECT_EQ(e.response_code(), 0);
}

TEST(curl_multi, adding_twice_throws_libcurls_error) {
    curl::multi m;
    curl::easy e;
    m.add_handle(e);
    try {
        m.add_handle(e);
        FAIL();
    } catch (curl::multi_exception const& x) {
        EXPECT_EQ(x.code, CURLM_ADDED_ALREADY);
        EXPECT_EQ(x.message, curl_multi_strerror(CURLM_ADDED_ALREADY));
    }
    // e is declared after m and so destroyed first; it has to leave the multi handle before that.
    m.remove_handle(e);
    auto [code, view] = m.info_read();
    // With no finished transfer to report, the view is null.
    EXPECT_EQ(view, nullptr);
}

TEST(curl_multi, refused_options_throw_libcurls_error) {
    curl::multi m;
    EXPECT_NO_THROW(m.setopt(CURLMOPT_MAX_HOST_CONNECTIONS, 10L));
    try {
        // The cast gets a number that belongs to no option past the compiler, so that libcurl
        // itself has to refuse it.
        m.setopt(static_cast<CURLMoption>(99999), 1L);
        FAIL();
    } catch (curl::multi_exception const& x) {
        EXPECT_EQ(x.code, CURLM_UNKNOWN_OPTION);
        EXPECT_EQ(x.message, curl_multi_strerror(CURLM_UNKNOWN_OPTION));
    }
}

} // namespace
