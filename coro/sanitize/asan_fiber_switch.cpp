// Sanitized builds only: tells AddressSanitizer about every switch between
// coroutine stacks. Boost.Coroutine's context switch does not, so ASan would
// take a coroutine stack for the thread's own, refuse to clean it up after an
// exception and then report its stale stack poison as buffer overflows. This
// definition of the library's one switching function takes the place of the
// library's own (the dynamic linker picks the first definition) and brackets
// the same switch with the sanitizer's fiber calls.

#include <boost/context/detail/fcontext.hpp>
#include <boost/coroutine/detail/coroutine_context.hpp>
#include <boost/coroutine/detail/data.hpp>

#include <sanitizer/common_interface_defs.h>

#include <cstddef>

namespace {

// The context being left by the switch in progress on this thread, and
// whether the arrival has not been reported yet.
thread_local boost::coroutines::detail::coroutine_context* leaving = nullptr;
thread_local bool arrival_pending = false;

} // namespace

namespace boost::coroutines::detail {

void* coroutine_context::jump(coroutine_context& other, void* param) {
    auto arrived = [] {
        void const* bottom = nullptr;
        std::size_t size = 0;
        __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
        arrival_pending = false;
        // A context without a stack of its own stands for whoever resumed the
        // coroutine; remember that stack for the switch back to it.
        if (leaving && !leaving->palloc_.sp) {
            leaving->palloc_.sctx.sp = static_cast<char*>(const_cast<void*>(bottom)) + size;
            leaving->palloc_.sctx.size = size;
        }
        leaving = nullptr;
    };
    // A fresh coroutine starts in its trampoline, not here: its first switch
    // away reports its arrival first.
    if (arrival_pending)
        arrived();

    data_t data = {this, param};
    stack_context const& target = other.palloc_.sctx;
    leaving = this;
    arrival_pending = true;
    __sanitizer_start_switch_fiber(nullptr, static_cast<char*>(target.sp) - target.size, target.size);
    context::detail::transfer_t t = context::detail::jump_fcontext(other.ctx_, &data);
    arrived();

    data_t* ret = static_cast<data_t*>(t.data);
    ret->from->ctx_ = t.fctx;
    return ret->data;
}

} // namespace boost::coroutines::detail
