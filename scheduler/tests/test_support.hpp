#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "kerrow/testing/temp_dir.hpp"

namespace test_support {

// A fresh directory below the system's temp folder, removed afterwards.
using kerrow::testing::temp_dir;

inline void write_file(std::filesystem::path const& file, std::string const& text) {
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string read_file(std::filesystem::path const& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A root logger at `level` writing into memory.
struct memory_logger {
    explicit memory_logger(int level = 50)
        : target(std::make_shared<kerrow::memory_log_target>()),
          logger(std::make_shared<kerrow::line_logger>(std::string(), level)) {
        logger->set_log_target(target);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto const& m : target->messages()) out.push_back(m.text);
        return out;
    }
    std::shared_ptr<kerrow::memory_log_target> target;
    std::shared_ptr<kerrow::line_logger> logger;
};

// argv for a command line given as words; argv[0] is "scheduler".
struct args {
    explicit args(std::vector<std::string> words) : words_(std::move(words)) {
        words_.insert(words_.begin(), "scheduler");
        for (auto& w : words_) ptrs_.push_back(w.c_str());
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words_.size()); }
    char const* const* argv() const { return ptrs_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char const*> ptrs_;
};

// Moves the process into `dir` for the scope.
class scoped_current_dir {
public:
    explicit scoped_current_dir(std::filesystem::path const& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~scoped_current_dir() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

} // namespace test_support
