// The plug-in "file": the handler writes the flattened `value` of its
// element to the file its `name` (or `file`) child names, replacing the
// file or, with a non-empty `append` attribute, adding a line; missing
// folders are made. The outcome is the handler entry's `last_error`. The
// filter of the same name gives the whole content of the file its element
// names, or "#ERROR".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "file/file_paths.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/os/fileutil.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/flattened_pieces.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/plugin_interface.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

void log_line(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

} // namespace

class file : public schedule::actor_impl {
public:
    file(schedule::sequencer const& engine, trevo::node const& entry)
        : actor_impl(entry), logger_(engine.get_logger(entry)), entry_(entry) {}

    void pre(schedule::item i) override { i.move_to_run_queue(); }

    void run(schedule::item i) override {
        trevo::node const element = i.element();
        if (!element) return;
        trevo::node name_node = trevo::treeutil::find_child_element(element, "name");
        if (!name_node) name_node = trevo::treeutil::find_child_element(element, "file");
        if (!name_node) return log_line(logger_, 20, "No file name given\n");
        trevo::node const value_node = trevo::treeutil::find_child_element(element, "value");
        if (!value_node) return log_line(logger_, 20, "No value given\n");
        auto const pieces = schedule::flatten_children_pieces(i, name_node);
        std::string name;
        for (auto const& p : pieces) name += p.text;
        if (name.empty()) return log_line(logger_, 20, "Empty file name given\n");
        bool const append = !element->get_attribute("append").empty();

        std::string full;
        try {
            std::string const base = base_directory(i, trevo::treeutil::find_child_element(element, "base_dir"));
            // A name from a variable ("../x", "/etc/x") must not reach past the
            // folder it is meant for; an absolute name the author wrote may.
            bool const leaves = file_paths::is_absolute(name) ? !written_absolute(pieces)
                                                              : !file_paths::stays_below(name);
            if (!base.empty() && leaves)
                return fail(i, "The file name '" + name + "' leaves the base folder '" + base + "'.");
            full = file_paths::full_path(base, name);
            if (!file_paths::is_named_pipe(full) && !std::filesystem::exists(full))
                kerrow::fileutil::create_directories_for_file(full);
        } catch (std::filesystem::filesystem_error const& e) {
            return fail(i, "Could not access or create path: " + (full.empty() ? name : full) + ". Reason: " +
                        e.what() + ".");
        }

        std::string text = i.flatten_children(value_node);
        if (append) text += '\n';
        auto const written = kerrow::fileutil::write_text_file(full, text, append);
        switch (written.what) {
        case kerrow::fileutil::write_result::outcome::written: set_last_error("good"); break;
        case kerrow::fileutil::write_result::outcome::not_opened:
            fail(i, "Could not open the file '" + full + "'");
            break;
        case kerrow::fileutil::write_result::outcome::not_written:
            // The open succeeded, so without this check a full disk would
            // read as "good".
            fail(i, "Could not write the file '" + full + "'");
            break;
        }
    }

private:
    // Whether the name's leading "/" is the author's own text, not a value
    // put in.
    static bool written_absolute(std::vector<schedule::flattened_piece> const& pieces) {
        for (auto const& p : pieces)
            if (!p.text.empty()) return !p.inserted && p.text.front() == '/';
        return false;
    }

    // The folder relative names go below: the data folder for a `data_dir`
    // child, else the flattened text of `base_dir`, else nothing.
    static std::string base_directory(schedule::item const& i, trevo::node const& base) {
        if (!base) return {};
        if (trevo::treeutil::find_child_element(base, "data_dir"))
            return kerrow::fileutil::get_application_data_folder("Morvane", "Tollary", false).string();
        return i.flatten_children(base);
    }

    void set_last_error(std::string const& text) {
        if (entry_) entry_->set_attribute("last_error", text);
    }

    // The item's feedback reads "failure" too, not only the entry's last_error.
    void fail(schedule::item const& i, std::string const& text) {
        set_last_error("error: " + text);
        log_line(logger_, 20, text + "\n");
        declare_failure(i);
    }

    kerrow::logger_ptr logger_;
    trevo::node entry_;
};

class file_filt : public schedule::filter_impl {
public:
    file_filt(schedule::sequencer const& engine, trevo::node const& settings) : logger_(engine.get_logger(settings)) {}

    std::string flatten(schedule::item i) override {
        std::string const name = i.flatten_children();
        // Non-blocking, so that a FIFO without a writer is refused rather
        // than holding the engine.
        int const fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st{};
        off_t size = -1;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) size = ::lseek(fd, 0, SEEK_END);
        if (size < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
            if (fd >= 0) ::close(fd);
            log_line(logger_, 20, "Could not read from external file named '" + name + "'\n");
            return "#ERROR";
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::string content;
        std::size_t count = 0;
        try {
            content.resize(static_cast<std::size_t>(size));
            while (count < content.size()) {
                ssize_t const n = ::read(fd, content.data() + count, content.size() - count);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                count += static_cast<std::size_t>(n);
            }
        } catch (std::exception const&) {
            // Too large to hold: read as nothing.
        }
        ::close(fd);
        if (count != static_cast<std::size_t>(size)) {
            log_line(logger_, 20,
                     "Could not read full content of file name '" + name + "'\n" + "  expected: " +
                         std::to_string(size) + ", actual: " + std::to_string(count) + "\n");
            return "#ERROR";
        }
        return content;
    }

private:
    kerrow::logger_ptr logger_;
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("file", make_actor_handler<file>("file"))
                                         .filter("file", make_filter_handler<file_filt>("file_filt"))
                                         .handler("file", "file")
                                         // Both made at start, so that a construction failure shows then.
                                         .initialize_actor("file", "file")
                                         .initialize_filter("file", "file");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
