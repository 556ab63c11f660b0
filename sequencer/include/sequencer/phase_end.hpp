#pragma once

#include <exception>
#include <memory>

namespace tollary::schedule {

namespace detail {
struct wait_end;
} // namespace detail

// The end of the work a phase waits for in its place (item::go_on_after):
// calling it, with the work's error or none, or letting its last copy go
// (the work dropped unfinished), ends the wait, once; later calls do
// nothing. Copies share the one end. Any thread.
class phase_end {
public:
    phase_end() noexcept = default;
    void operator()(std::exception_ptr error = nullptr) const;

private:
    friend class item;
    struct token;
    explicit phase_end(std::shared_ptr<token> t) noexcept : token_(std::move(t)) {}
    std::shared_ptr<token> token_;
};

} // namespace tollary::schedule
