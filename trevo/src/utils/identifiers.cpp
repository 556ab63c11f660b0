#include "trevo/utils/identifiers.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include <boost/uuid/entropy_error.hpp>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace tollary::trevo::utils {

namespace {

std::string urn(boost::uuids::uuid const& u) { return "urn:uuid:" + boost::uuids::to_string(u); }

// Fills the buffer from the kernel's random source, waiting for it to be
// seeded; a short read or a signal only means asking again.
void fill_random(unsigned char* out, std::size_t size) {
    while (size > 0) {
        ssize_t const got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            BOOST_THROW_EXCEPTION(boost::uuids::entropy_error(static_cast<std::intmax_t>(errno), "getrandom"));
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
}

} // namespace

std::string generate_uuid_urn() {
    boost::uuids::uuid u;
    fill_random(u.data, sizeof u.data);
    u.data[6] = static_cast<unsigned char>((u.data[6] & 0x0F) | 0x40); // version 4
    u.data[8] = static_cast<unsigned char>((u.data[8] & 0x3F) | 0x80); // RFC 4122 variant
    return urn(u);
}

std::string generate_uuid_urn_by_salting_string_with_other_uuid(std::string const& uuid, std::string const& name) {
    boost::uuids::uuid const ns = boost::uuids::string_generator()(uuid);
    // SHA-1 over the namespace's 16 bytes and the name; version 5, RFC 4122 variant.
    return urn(boost::uuids::name_generator_sha1(ns)(name));
}

std::string acquire_atom_id(node n) {
    std::string id = n->get_attribute("atomid");
    if (id.empty()) {
        id = generate_uuid_urn();
        n->set_attribute("atomid", id);
    }
    return id;
}

} // namespace tollary::trevo::utils
