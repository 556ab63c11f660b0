#pragma once

#include <curl/curl.h>

#include <string>

namespace curl {

// A failed libcurl easy call; code 0 reports a failed handle creation.
// Thrown by value; deliberately not a std::exception.
struct easy_exception {
    std::string message;
    CURLcode code = CURLE_OK;
};

// A failed libcurl multi call; code 0 reports a failed handle creation.
struct multi_exception {
    std::string message;
    CURLMcode code = CURLM_OK;
};

} // namespace curl
