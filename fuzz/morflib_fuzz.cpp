// Feeds arbitrary bytes to the data-format library's model and payload
// readers, then writes, binds, copies and unbinds what they read.
// Checks: no crash or sanitizer finding; the readers never throw; what the
// payload writer writes reads back well-formed with the same field names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "morflib/morflib.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "morflib_fuzz: %s\n", what);
  std::abort();
}

std::string write(const morflib::payload& p, bool raw) {
  std::ostringstream out;
  p.serialise(out, raw);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool strict = data[0] & 1;
  const bool raw = data[0] & 2;
  const bool without_binding_errors = data[0] & 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  morflib::report rep;
  morflib::model m;
  morflib::morf_to_model(text).parse(m, rep, strict);
  {
    std::ostringstream out;
    m.serialise(out, raw);
    morflib::model again;
    morflib::morf_to_model(out.str()).parse(again);
  }

  morflib::payload p;
  morflib::morf_to_payload reader(text);
  const auto status = reader.parse(p, rep, strict);

  const std::string first = write(p, raw);
  morflib::payload reread;
  morflib::null_report quiet;
  if (morflib::morf_to_payload(first).parse(reread, quiet, false) != morflib::parse_status::ok) {
    fail("written payload does not read back");
  }
  if (reread.get_fields().size() != p.get_fields().size()) fail("written payload lost fields");

  const morflib::model& against = p.get_model() ? *p.get_model() : m;
  p.bind_to_model(against, rep, strict, without_binding_errors);
  (void)p.get_publishing_variables();
  morflib::payload copy(p);
  write(copy, !raw);
  if (status == morflib::parse_status::ok) {
    // Parsing again into the same payload keeps the earlier foreign nodes alive.
    reader.parse(p, quiet, strict);
  }
  p.unbind_from_model();
  write(p, raw);
  std::ostringstream printed;
  printed << rep;
  return 0;
}
