// fetchlist: downloads the files named in a list, one after another, with GNU Wget.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "download_job.hpp"
#include "download_list.hpp"
#include "platform.hpp"
#include "windows_command_line.hpp"
#include "windows_paths.hpp"

namespace {

// Exit statuses; a run stopped by a signal ends with the platform's own.
constexpr int all_downloaded = 0;
constexpr int some_failed = 1;
constexpr int run_stopped = 2;

// One line from its parts, in one piece of memory: an identifier can be megabytes long.
std::string join(std::string_view start, std::initializer_list<std::string_view> parts) {
    std::size_t size = start.size();
    for (const std::string_view part : parts) size += part.size();
    std::string line;
    line.reserve(size);
    line.append(start);
    for (const std::string_view part : parts) line.append(part);
    return line;
}

std::runtime_error output_failure(int error) {
    return std::runtime_error("cannot write to standard output: " + platform::describe_error(error));
}

// The first lines that this run writes, which no list that it reads may hold.
own_lines written;

int write_line(own_lines::stream to, std::string_view line) {
    const bool output = to == own_lines::stream::output;
    // Kept before it goes out, so that it is known when it comes back; from a
    // terminal nothing comes back.
    if (written.keeps(to) && !platform::is_terminal(output ? platform::standard_stream::output
                                                           : platform::standard_stream::error)) {
        std::string converted;
        written.add(to, platform::bytes_in_files(line, converted));
    }
    return platform::write_line(output ? stdout : stderr, line);
}

void say(std::initializer_list<std::string_view> parts) {
    if (const int error = write_line(own_lines::stream::output, join("", parts)); error != 0)
        throw output_failure(error);
}

void complain(std::initializer_list<std::string_view> parts) {
    write_line(own_lines::stream::error, join("fetchlist: ", parts));
}

std::string reason(const std::system_error& e) { return e.code().message(); }

// What `step` returns; a system error that it throws ends the run with the
// line "`what`: reason".
template <class Step>
auto with_context(std::string_view what, Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::system_error& e) {
        throw std::runtime_error(join(what, {": ", reason(e)}));
    }
}

// The three letters, not ".txt", on purpose: lists that users keep without the
// dot ("notestxt") have always been found this way, and must still be.
bool ends_with_txt(std::string_view name) { return name.ends_with("txt"); }

// Reading its own messages as entries, a run would never end.
std::runtime_error own_output_error(const std::string& input, std::string_view stream) {
    return std::runtime_error("the list '" + input + "' is this run's own " + std::string(stream) +
                              ": fetchlist would read its own messages as entries");
}

// The list that a run reads: its path as given or chosen, and the file, open.
struct chosen_list {
    std::string input;
    list_file file;
};

std::runtime_error cannot_open(const std::string& input, const std::system_error& e, bool explicit_argument) {
    // An option, such as --help (or /? on Windows), taken as the list's name.
    const bool option = input.starts_with('-') || (platform::slash_options && is_windows_help_switch(input));
    const std::string usage =
        explicit_argument && option ? "; fetchlist takes no options (usage: fetchlist [LIST])" : "";
    return std::runtime_error("cannot open the list '" + input + "': " + reason(e) + usage);
}

// Waits for the writer of a list that is a FIFO. After the checks of a run's
// start, so that a FIFO that is this run's own output is not waited for.
void wait_for_list(const chosen_list& list) {
    try {
        platform::wait_for_writer(list.file.get());
    } catch (const std::system_error& e) {
        throw cannot_open(list.input, e, false);
    }
}

// Why the look at the working directory passed over a name that ends in
// "txt", in the order in which the line that names them gives them.
enum class passed_over {
    own_output,  // standard output's file, or standard error's
    folder,
    link_to_folder,
    dangling_link,
    device,
    socket,
    // Each of these is taken when nothing else is there to take.
    empty,
    log,
    typescript,
};

struct passed_name {
    passed_over why;
    std::string name;
};

// Names in quotes: "'a'", "'a' and 'b'", "'a' and 2 more".
std::string quoted_names(const std::vector<std::string>& names) {
    if (names.size() == 2) return join("'", {names.front(), "' and '", names.back(), "'"});
    if (names.size() == 1) return join("'", {names.front(), "'"});
    return join("'", {names.front(), "' and ", std::to_string(names.size() - 1), " more"});
}

// Names what the choice passed over, for the line that names the list
// chosen, or says that there is none: "the folder 'a' and this run's own output 'b'".
std::string describe_passed_over(const std::vector<passed_name>& passed) {
    struct noun {
        passed_over why;
        const char* one;
        const char* many;
    };
    static constexpr noun nouns[] = {
        {passed_over::own_output, "this run's own output", "this run's own output"},
        {passed_over::folder, "the folder", "the folders"},
        {passed_over::link_to_folder, "the link to a folder", "the links to folders"},
        {passed_over::dangling_link, "the link that leads nowhere", "the links that lead nowhere"},
        {passed_over::device, "the device", "the devices"},
        {passed_over::socket, "the socket", "the sockets"},
        {passed_over::empty, "the empty file", "the empty files"},
        {passed_over::log, "the log of fetchlist", "the logs of fetchlist"},
        {passed_over::typescript, "the typescript", "the typescripts"},
    };
    std::vector<std::string> groups;
    for (const noun& n : nouns) {
        std::vector<std::string> names;
        for (const passed_name& p : passed) {
            if (p.why == n.why) names.push_back(p.name);
        }
        if (!names.empty())
            groups.push_back(std::string(names.size() == 1 ? n.one : n.many) + " " + quoted_names(names));
    }
    std::string text;
    for (std::size_t at = 0; at < groups.size(); ++at)
        text += (at == 0 ? "" : at + 1 == groups.size() ? " and " : ", ") + groups[at];
    return text;
}

// Why an entry whose name ends in "txt" is no list, by what it leads to, or
// false when it may be one: a regular file or a FIFO, or what cannot be told,
// which the run then tries to open.
bool passed_over_by_kind(const platform::path_state& at, passed_over& why) {
    switch (at.leads_to) {
        case platform::path_kind::folder:
            why = at.itself == platform::path_kind::link ? passed_over::link_to_folder : passed_over::folder;
            return true;
        case platform::path_kind::nothing:
            why = passed_over::dangling_link;
            return true;
        case platform::path_kind::device:
            why = passed_over::device;
            return true;
        case platform::path_kind::socket:
            why = passed_over::socket;
            return true;
        case platform::path_kind::link:
        case platform::path_kind::file:
        case platform::path_kind::fifo:
        case platform::path_kind::unknown:
            break;
    }
    return false;
}

// Why a regular file is taken only when nothing else is there, or false when
// it is a list: empty, a log (see find_log), or a typescript. A file whose
// start cannot be read is a list, and the run says why when it reads it.
bool passed_over_by_start(std::FILE* file, passed_over& why) {
    if (!platform::is_regular_file(file)) return false;  // a FIFO is not looked into
    file_start start;
    try {
        start = read_file_start(file);
    } catch (const std::system_error&) {
        return false;
    }
    if (start.empty) {
        why = passed_over::empty;
        return true;
    }
    if (start.log.kind == log_kind::none) return false;
    why = start.log.kind == log_kind::typescript ? passed_over::typescript : passed_over::log;
    return true;
}

// Throws std::runtime_error for a list path that no run can take as it is:
// one in Windows's "\\?\" form, in which "/" is part of a name, so that no
// output path joined with it opens, or one that the system takes for a device.
void check_list_path(const std::string& path) {
    if (platform::windows_name_rules && windows_is_verbatim(path)) {
        const std::string plain = windows_without_verbatim_prefix(path);
        throw std::runtime_error(
            join("the list path '",
                 {path,
                  "' is in the \\\\?\\ form, in which Windows takes \"/\" for a part of a name, so that no "
                  "download could be written: ",
                  plain.empty() ? "name it by a drive letter or a share" : "name it '" + plain + "'"}));
    }
    if (const std::string device = platform::device_named(path); !device.empty())
        throw std::runtime_error(join(
            "the list '",
            {path, "' names the device ", device, ", which the system reads in its place: rename the list"}));
}

// Without an argument, the first entry of the working directory whose name
// ends in "txt" and that is a file with a list in it. Passed over are what
// cannot be a list (a folder, a link that leads nowhere, a device), the run's
// own output, and files whose first lines are a log, which would feed the run
// the messages of one as entries, or that are empty, as a log that a pipe
// writes can be at the moment it is looked at. Only when nothing else
// qualifies is the first empty file or log taken; the first line of a log then
// ends the run. The file looked at is the file read: it is not opened again.
chosen_list choose_input(const std::vector<std::string>& args, const std::string& work_path) {
    // Opened without waiting for a FIFO's writer (see wait_for_list).
    if (!args.empty()) {
        check_list_path(args.front());
        try {
            return {args.front(), list_file(platform::open_for_reading(args.front(), false))};
        } catch (const std::system_error& e) {
            throw cannot_open(args.front(), e, true);
        }
    }
    // By relative names, which the system takes however deep the working directory lies.
    std::vector<std::string> names = with_context("cannot list the working directory '" + work_path + "'",
                                                  [] { return platform::directory_entries("."); });
    std::vector<passed_name> passed;
    const auto announce = [&](std::string_view name) {
        const std::string passed_text = describe_passed_over(passed);
        complain({"no list given: reading '", name,
                  "', the first name in the working directory that ends in \"txt\"",
                  passed_text.empty() ? "" : " other than " + passed_text});
    };
    chosen_list last_resort;  // the first empty file or log
    for (std::string& name : names) {
        if (!ends_with_txt(name)) continue;
        const platform::path_state at = platform::look_at(name);
        if (at.itself == platform::path_kind::nothing) continue;  // gone since the folder was listed
        passed_over why{};
        if (passed_over_by_kind(at, why)) {
            passed.push_back({why, std::move(name)});
            continue;
        }
        list_file file;
        try {
            file.reset(platform::open_for_reading(name, false));
        } catch (const std::system_error& e) {
            // Taken, and the run says why it cannot be read.
            announce(name);
            throw cannot_open(name, e, false);
        }
        // `fetchlist > log.txt` must not read its own messages as the list.
        if (!platform::own_output_stream(file.get()).empty()) {
            passed.push_back({passed_over::own_output, std::move(name)});
            continue;
        }
        if (!passed_over_by_start(file.get(), why)) {
            announce(name);
            return {std::move(name), std::move(file)};
        }
        if (!last_resort.file) last_resort = {name, std::move(file)};
        passed.push_back({why, std::move(name)});
    }
    // Passed over for nothing: an empty file is taken as any list is, and the
    // first line of a log says what it is.
    std::erase_if(passed, [](const passed_name& p) { return p.why >= passed_over::empty; });
    if (last_resort.file) {
        announce(last_resort.input);
        return last_resort;
    }
    const std::string passed_text = describe_passed_over(passed);
    throw std::runtime_error("no list given, and no entry of '" + work_path +
                             "' has a name ending in \"txt\"" +
                             (passed_text.empty() ? "" : " other than " + passed_text));
}

// Text from the list cut short for a line that sums up, between characters.
std::string shortened(std::string_view text, std::size_t most_characters) {
    const std::size_t kept = platform::bytes_of_characters(text, most_characters);
    return kept == text.size() ? std::string(text) : std::string(text.substr(0, kept)) + "...";
}

// A message about an entry.
void complain(const download_entry& entry, std::string_view problem) {
    complain({"line ", std::to_string(entry.line), " (", entry.id, "): ", problem});
}

// How far the run has got, for the line that a stop writes.
struct progress {
    std::size_t done = 0;              // downloaded, or blank
    std::size_t failed = 0;            // failed or refused
    std::optional<std::size_t> total;  // the list's entries, where they can be counted ahead
    std::size_t started = 0;

    // A list that grows has more entries than were counted.
    std::size_t known_total() const { return std::max(*total, started); }
};

std::string describe_progress(const progress& p) {
    std::string text = "; " + std::to_string(p.done) + " done, " + std::to_string(p.failed) + " failed, ";
    if (!p.total) return text + "left not known";
    return text + std::to_string(p.known_total() - p.started) + " left";
}

// Characters of an identifier in the line that a stop writes: the line that
// the stop handler writes is prepared beforehand, in a buffer of fixed size.
constexpr std::size_t most_shown_in_stop = 200;

// The start of the line that a stop writes, naming where the run stands:
// "fetchlist: ", `where`, "line N (ID): ".
std::string stop_line_start(std::string_view where, const download_entry& entry) {
    return join("fetchlist: ", {where, "line ", std::to_string(entry.line), " (",
                                shortened(entry.id, most_shown_in_stop), "): "});
}

// Prepares the line that a stop writes while no download runs.
void set_stop_context(std::string_view where, const download_entry& entry, const progress& p) {
    platform::set_stop_context(stop_line_start(where, entry), describe_progress(p));
}

// What to do about the failed downloads, where all of them failed for `cause`.
std::string failure_advice(lasting_cause cause) {
    switch (cause) {
        case lasting_cause::downloader_not_started:
            return join("the downloader could not be started for any download: put one that runs at ",
                        {join_path(".", platform::downloader_name, platform::shown_separator),
                         ", then run the same list again"});
        case lasting_cause::below_a_file:
            return "every download failed with its file going below a file: name the list NAME.txt, or move "
                   "the file that stands where the output folder goes, then run the same list again";
        case lasting_cause::none:
            break;
    }
    return "running the same list again retries the failed downloads; complete files are not fetched again";
}

// What failed, said again at the end, where it is not buried in the downloader's output.
class failure_report {
public:
    void add(const download_entry& entry, const job_outcome& outcome) {
        if (outcome.result == entry_result::refused) {
            refused_ = true;
        } else {
            // One cause for every failure, or none that they share.
            cause_ = !failed_ || cause_ == outcome.cause ? outcome.cause : lasting_cause::none;
            failed_ = true;
        }
        if (lines_.size() == most_lines) {
            ++more_;
            return;
        }
        // Three blanks, so that `grep '^fetchlist: line'` finds each entry once.
        std::string line = join("fetchlist:   line ",
                                {std::to_string(entry.line), " (", shortened(entry.id, most_shown), ")"});
        // A line without a tab is its identifier and its URL both: shown once.
        if (!entry.one_field) {
            // Of a URL too long to pass on, only its start was kept.
            line.append(" ")
                .append(shortened(entry.urlStr, most_shown))
                .append(entry.url_too_long ? "..." : "");
        }
        line.append(": ").append(shortened(outcome.reason, most_shown_of_reason));
        lines_.push_back(std::move(line));
    }

    void write() const {
        for (const std::string& line : lines_) write_line(own_lines::stream::error, line);
        if (more_ > 0) complain({"  and ", std::to_string(more_), " more"});
        std::string advice;
        if (failed_) advice = failure_advice(cause_);
        if (refused_)
            advice += std::string(failed_ ? "; a" : "a")
                          .append(
                              " refused line is refused again until the list, or what its reason names, is "
                              "changed");
        complain({advice});
    }

private:
    static constexpr std::size_t most_lines = 20;  // entries said again; the rest are counted
    // Characters of an identifier or a URL, and of a reason, which can name
    // both the output folder and the file, in a line of the report.
    static constexpr std::size_t most_shown = 200;
    static constexpr std::size_t most_shown_of_reason = 400;
    std::vector<std::string> lines_;
    std::size_t more_ = 0;
    bool failed_ = false;
    bool refused_ = false;
    lasting_cause cause_ = lasting_cause::none;
};

// Each download's file lies below the output folder, so with a file there every download fails.
void warn_of_a_file_for_a_folder(const std::string& input, const std::string& save_path) {
    if (save_path.empty()) return;
    if (!is_file_kind(platform::look_at(save_path).leads_to)) return;
    const std::string why =
        save_path == input
            ? "the list '" + input + "' has no \".txt\" in its path, so its output folder is the list itself"
            : "a file stands where the output folder '" + save_path + "' goes";
    complain({"warning: ", why,
              ": every download will fail, its file going below a file; lists are named "
              "NAME.txt and download into the folder NAME"});
}

// A list saved as UTF-8 and read in another encoding, in which each of its
// characters beyond ASCII comes out as two or more.
void warn_of_utf8_text(const std::string& input) {
    const platform::text_encoding encoding = platform::list_encoding();
    const platform::text_decoder decoder(encoding);
    std::string intended = "caf\xC3\xA9";  // "café" in UTF-8
    std::string shown = intended;          // the same bytes, read in the list's encoding
    std::string example;
    // Only where the encoding has the character, and the program's own text can
    // say it as the list's encoding is written.
    if (!platform::check_argument(intended).not_in_encoding && decoder.to_utf8(shown) &&
        decoder.to_native(intended) && decoder.to_native(shown))
        example = ", \"" + intended + "\" as \"" + shown + "\"";
    complain({"warning: the list '", input, "' is UTF-8 text, but lists are read in ", encoding.name,
              ", so its names come out wrong", example, "; save it as ", encoding.name,
              ", the encoding that lists are read in"});
}

int run(const std::vector<std::string>& args) {
    // First of all, so that nothing the run opens takes the place of a closed one.
    const int output_error = with_context("cannot put the null device on a closed standard stream",
                                          platform::open_closed_standard_streams);
    if (output_error != 0) throw output_failure(output_error);
    try {
        platform::set_stop_context("fetchlist: ");
        platform::catch_stop_signals();
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string("cannot catch the stop requests: ") + e.what());
    }
    platform::set_up_locale();
    // Not even the first line goes into the list of `fetchlist l.txt >> l.txt`.
    if (!args.empty() && platform::is_standard_output(args.front()))
        throw own_output_error(args.front(), "standard output");
    say({run_banner});

    std::string work_path = with_context("cannot take the working directory", platform::current_directory);
    chosen_list chosen = choose_input(args, work_path);
    download_run batch = make_download_run(std::move(chosen.input), std::move(work_path));
    batch.warn = [](const std::string& warning) { complain({warning}); };
    const std::string& input = batch.input;
    if (const std::string_view stream = platform::own_output_stream(chosen.file.get()); !stream.empty())
        throw own_output_error(input, stream);
    // Two runs that write into one folder would both continue the same files,
    // each appending to them. A folder that is not there yet is held once the
    // first entry has made it.
    hold_output_folder(batch);
    // An output folder that would not be where the downloader writes ends the run at its first entry.
    if (batch.folder_problem.empty()) warn_of_a_file_for_a_folder(input, batch.save_path);
    wait_for_list(chosen);
    const auto list = std::make_unique<download_list>(std::move(chosen.file), platform::list_encoding());
    list->watch_for(&written);

    const std::string cannot_read = "cannot read the list '" + input + "'";
    progress so_far;
    so_far.total = with_context(cannot_read, [&] { return list->count_ahead(); });
    // However it was chosen: its lines would be a run's messages, and wget's.
    if (const log_start log = with_context(cannot_read, [&] { return list->log_at_start(); });
        log.kind != log_kind::none)
        throw std::runtime_error("'" + input + "': " + describe_log(log) + ", not a list");
    platform::set_stop_context("fetchlist: ", describe_progress(so_far));
    const bool show_progress = platform::is_terminal(platform::standard_stream::error);
    failure_report report;
    std::size_t downloads = 0;
    bool downloader_hinted = false;
    download_entry entry;
    for (;;) {
        try {
            if (!with_context(cannot_read, [&] { return list->next(entry); })) break;
        } catch (const list_error& e) {
            // A line of UTF-8 text that does not decode in the list's encoding.
            if (list->saved_as_utf8()) warn_of_utf8_text(input);
            throw std::runtime_error("'" + input + "': " + e.what());
        }
        if (list->saved_as_utf8()) warn_of_utf8_text(input);
        // A list that grows as the run goes is counted on.
        so_far.total = list->count_again();
        so_far.started = entry.line;
        set_stop_context("", entry, so_far);
        if (show_progress)
            complain({"entry ", std::to_string(entry.line),
                      so_far.total ? " of " + std::to_string(so_far.known_total()) : ""});
        say({entry.id, " start ..."});
        const job_outcome outcome = run_download_job(batch, entry);
        if (outcome.result == entry_result::stopped) {
            platform::write_stop_line(stderr, join(stop_line_start("", entry),
                                                   {"stopped by ", platform::describe_stop(outcome.stop),
                                                    describe_progress(so_far)}));
            return platform::end_by_stop(outcome.stop);
        }
        // The downloader ends its own lines unless it was ended in the middle of one.
        platform::begin_line(stderr);
        const bool failed = outcome.result == entry_result::failed || outcome.result == entry_result::refused;
        if (outcome.result != entry_result::blank) ++downloads;
        ++(failed ? so_far.failed : so_far.done);
        // From here on a stop finds this entry counted.
        set_stop_context("after ", entry, so_far);
        if (failed) {
            complain(entry,
                     entry.one_field && blanks_for_a_tab(entry.urlStr)
                         ? outcome.reason + "; the line has no tab: fields are separated by tabs, not blanks"
                         : outcome.reason);
            report.add(entry, outcome);
            if (outcome.downloader_missing && !downloader_hinted) {
                downloader_hinted = true;
                complain({"no ", platform::downloader_name, " in the working directory '", batch.work_path,
                          "': ", platform::downloader_hint});
            }
        }
        say({""});
        say({entry.id, " finished"});
    }

    if (so_far.failed == 0) return all_downloaded;
    complain({std::to_string(so_far.failed), " of ", std::to_string(downloads), " downloads failed"});
    report.write();
    return some_failed;
}

// Said asking for as little memory as can be.
void out_of_memory() { platform::write_line(stderr, "fetchlist: out of memory"); }

}  // namespace

int FETCHLIST_MAIN(int argc, platform::native_char** argv) {
    platform::prevent_error_dialogs();
    try {
        return run(platform::command_line_arguments(argc, argv));
    } catch (const std::bad_alloc&) {
        out_of_memory();
    } catch (const std::length_error&) {  // a size past what memory can hold
        out_of_memory();
    } catch (const std::exception& e) {
        complain({e.what()});
    }
    return run_stopped;
}
