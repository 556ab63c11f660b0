/*
 * Adapts libcurl's C interface to C++ function objects and exceptions. Each callback setter stores
 * a copy of the function on the heap and gives libcurl its address as user data, together with a
 * plain trampoline that casts the address back and calls the copy. The option and query calls turn
 * a libcurl error code into an easy_exception.
 */
#include "kerrow/curl/easy.hpp"

#include <cstring>

namespace curl {

namespace {

[[noreturn]] void fail(CURLcode code) { throw easy_exception{curl_easy_strerror(code), code}; }

// Serves both body and header data. The result goes straight to libcurl, which ends the transfer
// if it differs from size * count, special codes such as pause aside.
std::size_t write_trampoline(char* data, std::size_t size, std::size_t count, void* holder) {
    return (*static_cast<easy::data_function*>(holder))(data, size, count);
}

int debug_trampoline(CURL* handle, curl_infotype type, char* data, std::size_t size, void* holder) {
    // The view does not own the handle, so its destructor leaves the running transfer alone. The
    // data has no terminating zero, hence the explicit size.
    easy view(handle);
    return (*static_cast<easy::debug_function*>(holder))(view, type, std::string(data, size));
}

int sockopt_trampoline(void* holder, curl_socket_t socket, curlsocktype purpose) {
    return (*static_cast<easy::sockopt_function*>(holder))(socket, purpose);
}

curl_socket_t opensocket_trampoline(void* holder, curlsocktype purpose, curl_sockaddr* address) {
    return (*static_cast<easy::opensocket_function*>(holder))(purpose, address);
}

int closesocket_trampoline(void* holder, curl_socket_t socket) {
    return (*static_cast<easy::closesocket_function*>(holder))(socket);
}

} // namespace

easy::easy() : global_(detail::curl_global_impl::get()), handle_(curl_easy_init()), owned_(true) {
    if (!handle_) throw easy_exception{"curl_easy_init failed", CURLE_OK};
}

// Callbacks and header lists set through a view are kept by the view and freed with it, so install
// lasting ones through a longer-lived wrapper.
easy::easy(CURL* handle) : global_(detail::curl_global_impl::get()), handle_(handle), owned_(false) {}

// The order matters: cleanup may close connections and call the close-socket function, so the
// holders must still exist then. The global state goes last.
easy::~easy() {
    if (handle_ && owned_) curl_easy_cleanup(handle_);
    header_list_.reset();
    kept_.clear();
    global_.reset();
}

void easy::setopt(CURLoption option, long value) {
    CURLcode rc = curl_easy_setopt(handle_, option, value);
    if (rc != CURLE_OK) fail(rc);
}

void easy::setopt(CURLoption option, std::string const& value) {
    // libcurl copies text options; the copy only has to live for the call.
    std::string copy(value);
    CURLcode rc = curl_easy_setopt(handle_, option, copy.c_str());
    if (rc != CURLE_OK) fail(rc);
}

long easy::response_code() const {
    long status = 0;
    CURLcode rc = curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) fail(rc);
    return status;
}

// Holders are only added, never replaced: setting the write function twice keeps both copies until
// destruction. The address stays valid because the list shares ownership of the heap object.
template <class F> void* easy::keep(F const& f) {
    auto holder = std::make_shared<F>(f);
    kept_.push_back(holder);
    return holder.get();
}

void easy::set_write_function(data_function const& f) {
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, keep(f));
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &write_trampoline);
}

void easy::set_header_function(data_function const& f) {
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, keep(f));
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &write_trampoline);
}

void easy::set_debug_function(debug_function const& f) {
    curl_easy_setopt(handle_, CURLOPT_DEBUGDATA, keep(f));
    curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, &debug_trampoline);
}

void easy::set_sockopt_function(sockopt_function const& f) {
    curl_easy_setopt(handle_, CURLOPT_SOCKOPTDATA, keep(f));
    curl_easy_setopt(handle_, CURLOPT_SOCKOPTFUNCTION, &sockopt_trampoline);
}

void easy::set_opensocket_function(opensocket_function const& f) {
    curl_easy_setopt(handle_, CURLOPT_OPENSOCKETDATA, keep(f));
    curl_easy_setopt(handle_, CURLOPT_OPENSOCKETFUNCTION, &opensocket_trampoline);
}

void easy::set_closesocket_function(closesocket_function const& f) {
    curl_easy_setopt(handle_, CURLOPT_CLOSESOCKETDATA, keep(f));
    curl_easy_setopt(handle_, CURLOPT_CLOSESOCKETFUNCTION, &closesocket_trampoline);
}

void easy::set_header_list(std::vector<std::string> const& lines) {
    curl_slist* list = nullptr;
    for (auto const& line : lines) {
        // On failure curl_slist_append returns null and leaves the old list intact, so that list
        // must be freed here.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) {
            curl_slist_free_all(list);
            throw easy_exception{curl_easy_strerror(CURLE_OUT_OF_MEMORY), CURLE_OUT_OF_MEMORY};
        }
        list = next;
    }
    CURLcode rc = curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list);
    if (rc != CURLE_OK) {
        curl_slist_free_all(list);
        fail(rc);
    }
    // The old list is released only now, when the handle already points to the new one; if the
    // option was refused, the old list stays in place.
    header_list_ = list ? std::shared_ptr<curl_slist>(list, &curl_slist_free_all) : nullptr;
}

} // namespace curl
