#pragma once

// What the test stand-in of libmosvault.so records of each factory call.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace test_mosvault {

struct call {
    std::string type;
    std::vector<std::pair<std::string, std::string>> properties;
};

struct records {
    std::mutex mutex;
    std::vector<call> calls;
};

} // namespace test_mosvault
