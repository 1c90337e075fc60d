// fetchlist: downloads the files named in a list, one after another, with GNU Wget.
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "download_job.hpp"
#include "download_list.hpp"
#include "platform.hpp"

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

void say(std::initializer_list<std::string_view> parts) {
    if (const int error = platform::write_line(stdout, join("", parts)); error != 0)
        throw output_failure(error);
}

void complain(std::initializer_list<std::string_view> parts) {
    platform::write_line(stderr, join("fetchlist: ", parts));
}

std::string reason(const std::system_error& e) { return e.code().message(); }

bool ends_with_txt(std::string_view name) { return name.ends_with("txt"); }

std::string choose_input(const std::vector<std::string>& args, const std::string& work_path) {
    if (!args.empty()) return args.front();
    std::vector<std::string> names;
    try {
        names = platform::directory_entries(work_path);
    } catch (const std::system_error& e) {
        throw std::runtime_error("cannot list the working directory '" + work_path + "': " + reason(e));
    }
    for (std::string& name : names) {
        if (ends_with_txt(name)) return std::move(name);
    }
    throw std::runtime_error("no list given, and no entry of '" + work_path +
                             "' has a name ending in \"txt\"");
}

// A message about the entry on `line`.
void complain(std::size_t line, const download_entry& entry, std::string_view problem) {
    complain({"line ", std::to_string(line), " (", entry.id, "): ", problem});
}

// Names where the run stands, "line N (ID)" after `where`, in the line that a
// stop writes while no download runs. The line is prepared before it is needed,
// and kept short whatever an identifier holds: it is cut between characters.
void set_stop_context(std::string_view where, std::size_t line, std::string_view id) {
    constexpr std::size_t most = 400;
    std::string start = "fetchlist: ";
    start.append(where).append("line ").append(std::to_string(line)).append(" (");
    if (id.size() > most) {
        std::size_t cut = most;
        while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;
        start.append(id.substr(0, cut)).append("...");
    } else {
        start.append(id);
    }
    platform::set_stop_context(start.append("): "));
}

int run(const std::vector<std::string>& args) {
    // First of all, so that nothing the run opens takes the place of a closed one.
    int output_error = 0;
    try {
        output_error = platform::open_closed_standard_streams();
    } catch (const std::system_error& e) {
        throw std::runtime_error("cannot put the null device on a closed standard stream: " + reason(e));
    }
    if (output_error != 0) throw output_failure(output_error);
    platform::set_stop_context("fetchlist: ");
    platform::catch_stop_signals();
    const platform::text_encoding encoding = platform::list_encoding();
    say({"Download tool start:"});

    std::string work_path;
    try {
        work_path = platform::current_directory();
    } catch (const std::system_error& e) {
        throw std::runtime_error("cannot take the working directory: " + reason(e));
    }
    const std::string input = choose_input(args, work_path);

    std::unique_ptr<download_list> list;
    try {
        list = std::make_unique<download_list>(input, encoding);
    } catch (const std::system_error& e) {
        throw std::runtime_error("cannot open the list '" + input + "': " + reason(e));
    }
    // Two runs of one list would both continue the same files, each appending to them.
    if (list->lock() == platform::lock_result::held_elsewhere)
        throw std::runtime_error("another run of fetchlist is downloading the list '" + input + "'");

    output_claims claims;
    std::size_t downloads = 0;
    std::size_t failures = 0;
    download_entry entry;
    for (;;) {
        try {
            if (!list->next(entry)) break;
        } catch (const list_error& e) {
            throw std::runtime_error("'" + input + "': " + e.what());
        } catch (const std::system_error& e) {
            throw std::runtime_error("cannot read the list '" + input + "': " + reason(e));
        }
        const std::size_t line = list->line_number();
        set_stop_context("", line, entry.id);
        say({entry.id, " start ..."});
        const job_outcome outcome = run_download_job(input, work_path, entry, line, claims);
        // The downloader ends its own lines unless it was ended in the middle of one.
        platform::begin_line(stderr);
        if (outcome.stop_signal != 0) {
            complain(line, entry, "stopped by " + platform::describe_signal(outcome.stop_signal));
            return platform::end_by_stop(outcome.stop_signal);
        }
        if (asks_for_download(entry)) {
            ++downloads;
            if (!outcome.ok) {
                ++failures;
                complain(line, entry, outcome.problem);
            }
        }
        say({""});
        say({entry.id, " finished"});
        set_stop_context("after ", line, entry.id);
    }

    if (failures == 0) return all_downloaded;
    complain({std::to_string(failures), " of ", std::to_string(downloads), " downloads failed"});
    return some_failed;
}

// Said asking for as little memory as can be.
void out_of_memory() { platform::write_line(stderr, "fetchlist: out of memory"); }

}  // namespace

int FETCHLIST_MAIN(int argc, platform::native_char** argv) {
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
