#include "gpi/src_8.hpp"

#include <cstdio>
#include <cstdlib>

#include "gpi/escaped_text.hpp"
#include "sequencer/moment_timer.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

void log_to(kerrow::logger_base* logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

bool is_eof(std::streambuf::int_type c) { return std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof()); }

} // namespace

src_8_junk::src_8_junk(kerrow::logger_base* logger, std::shared_ptr<kerrow::clock> clock)
    : logger_(logger), clock_(std::move(clock)) {}

void src_8_junk::add(char byte) {
    constexpr std::size_t shown = 16;
    if (first_.size() < shown) first_ += byte;
    ++count_;
}

void src_8_junk::end_run() {
    if (count_ == 0) return;
    std::uint64_t held_back = 0;
    if (!lines_.admit("junk", clock_->monotonic(), held_back)) return;
    // Escaped: a stray control byte stays out of the log's framing.
    log_to(logger_, 20,
           "GPI handler received unexpected input: " + escaped_text(first_) + (count_ > first_.size() ? "..." : "") +
               " (" + std::to_string(count_) + (count_ == 1 ? " byte" : " bytes") + " skipped)\n");
    count_ = 0;
    first_.clear();
}

std::string read_src_8_frame(std::streambuf& port, std::atomic<bool> const& stop, kerrow::logger_base* logger,
                             src_8_junk* junk) {
    std::string mask;
    int position = 0;
    if (!is_eof(port.sgetc())) {
        while (!stop.load()) {
            int const c = port.sbumpc();
            if (is_eof(c)) break;
            char const ch = static_cast<char>(c);
            if (position == 0) {
                if (ch == '-') {
                    position = 1;
                    if (junk) junk->end_run();
                } else if (junk) {
                    junk->add(ch);
                    // Nothing more waiting: the run ends here for now.
                    if (port.in_avail() <= 0) junk->end_run();
                }
            } else {
                if (position >= 3) mask += ch;
                if (++position == 5) return mask;
            }
            if (is_eof(port.sgetc())) break;
        }
    }
    // The end a stop makes is no end of input.
    if (is_eof(port.sgetc()) && !stop.load())
        log_to(logger, 20,
               "There is something screwy with the communicationsport input. We got an EOF even though we're doing "
               "blocking reads.\n");
    log_to(logger, 80, "Read serial input (SRC-8): " + escaped_text(mask) + "\n");
    return mask;
}

unsigned src_8_mask_value(std::string const& text) {
    std::string const hex = "0x" + text;
    return static_cast<unsigned>(std::strtoul(hex.c_str(), nullptr, 16) & 0xffffffffu);
}

unsigned reverse_8_bits(unsigned value) {
    unsigned out = 0;
    for (int i = 0; i < 8; ++i)
        if (value & (1u << i)) out |= 1u << (7 - i);
    return out;
}

std::string src_8_output_command(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "P%02X", value);
    return text;
}

src_8::src_8(schedule::actor_impl& actor, schedule::sequencer const& engine, trevo::node const& node)
    : gpi_serial_driver(actor, engine, node) {
    // The engine's monotonic reading (a manual clock in tests).
    clock_ = std::dynamic_pointer_cast<kerrow::clock>(engine.get_timer()->base_timer());
    if (!clock_) clock_ = kerrow::get_system_clock();
    std::string const description = "gpi handler running in SRC-8 mode";
    entry()->set_attribute("description", description);
    log(80, description + "\n");
    reversed_ = tu::acquire_child_element_text(entry(), "reversedinputorder", "no") == "yes";
    for (char const* name : {"in_lines", "out_lines"})
        if (trevo::node n = tu::get_entry(entry(), name)) tu::set_simple_text(n, "8");
    if (trevo::node mask = tu::get_entry(entry(), "gpo_mask")) tu::set_simple_text(mask, "00");
}

void src_8::set_offset(int) { log(20, "The SRC-8 driver do not support offset calculation.\n"); }

void src_8::set_relay(int value, bool) {
    if (!port()) {
        log(30, "No open port for GPO\n");
        return;
    }
    std::string const command = src_8_output_command(static_cast<unsigned>(value));
    log(80, display_name() + " setting relay " + command + "\n");
    port()->sputn(command.data(), static_cast<std::streamsize>(command.size()));
}

void src_8::read_loop() {
    unsigned previous = 0;
    src_8_junk junk(logger().get(), clock_);
    while (!stopping()) {
        std::string mask = read_src_8_frame(*port(), stop_flag(), logger().get(), &junk);
        if (stopping()) return;
        unsigned value = src_8_mask_value(mask);
        if (reversed_) {
            value = reverse_8_bits(value & 0xffu);
            char text[8];
            std::snprintf(text, sizeof text, "%02X", value);
            mask = text;
        }
        {
            trevo::document_lock lock(entry()->get_document());
            if (stopping()) return;
            serve_event("the SRC-8 frame " + escaped_text(mask), [&] {
                run_trigger("ADR" + mask);
                for (int i = 0; i < 8; ++i) {
                    unsigned const bit = 1u << i;
                    if ((value & bit) == (previous & bit)) continue;
                    std::string const name = ((value & bit) ? "DH" : "DL") + std::to_string(i);
                    run_trigger(name);
                    log(80, "GPI handler line " + std::to_string(i) + " - " + name.substr(0, 2) + "\n");
                }
            });
            // The next frame's changes are counted from this one, which
            // the box reported whatever its triggers did.
            previous = value;
        }
        if (is_eof(port()->sgetc())) return;
    }
}

} // namespace tollary::plugin
