// fetchlist: downloads the files named in a list, one after another, with GNU Wget.
#include <cstdio>
#include <exception>
#include <memory>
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

void say(std::string_view line) {
    if (const int error = platform::write_line(stdout, line); error != 0)
        throw std::runtime_error("cannot write to standard output: " + platform::describe_error(error));
}

void complain(std::string_view message) {
    std::string line = "fetchlist: ";
    line.append(message);
    platform::write_line(stderr, line);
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

std::string entry_label(std::size_t line, const download_entry& entry) {
    return "line " + std::to_string(line) + " (" + entry.id + ")";
}

// Names where the run stands in the line that a stop writes while no download
// runs. The line is prepared before it is needed, and kept short whatever an
// identifier holds: it is cut between characters.
void set_stop_context(std::string_view where) {
    constexpr std::size_t most = 400;
    std::string start = "fetchlist: ";
    if (where.size() > most) {
        std::size_t cut = most;
        while (cut > 0 && (static_cast<unsigned char>(where[cut]) & 0xC0) == 0x80) --cut;
        start.append(where.substr(0, cut)).append("...");
    } else {
        start.append(where);
    }
    if (!where.empty()) start.append(": ");
    platform::set_stop_context(start);
}

int run(const std::vector<std::string>& args) {
    set_stop_context("");
    platform::catch_stop_signals();
    say("Download tool start:");

    std::string work_path;
    try {
        work_path = platform::current_directory();
    } catch (const std::system_error& e) {
        throw std::runtime_error("cannot take the working directory: " + reason(e));
    }
    const std::string input = choose_input(args, work_path);

    std::unique_ptr<download_list> list;
    try {
        list = std::make_unique<download_list>(input, platform::list_encoding());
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
        } catch (const decode_error& e) {
            throw std::runtime_error("'" + input + "': " + e.what());
        } catch (const std::system_error& e) {
            throw std::runtime_error("cannot read the list '" + input + "': " + reason(e));
        }
        const std::size_t line = list->line_number();
        const std::string label = entry_label(line, entry);
        set_stop_context(label);
        say(entry.id + " start ...");
        const job_outcome outcome = run_download_job(input, work_path, entry, line, claims);
        if (outcome.stop_signal != 0) {
            complain(label + ": stopped by " + platform::describe_signal(outcome.stop_signal));
            return platform::end_by_stop(outcome.stop_signal);
        }
        if (!entry.urlStr.empty()) {
            ++downloads;
            if (!outcome.ok) {
                ++failures;
                complain(label + ": " + outcome.problem);
            }
        }
        say("");
        say(entry.id + " finished");
        set_stop_context("after " + label);
    }

    if (failures == 0) return all_downloaded;
    complain(std::to_string(failures) + " of " + std::to_string(downloads) + " downloads failed");
    return some_failed;
}

}  // namespace

int FETCHLIST_MAIN(int argc, platform::native_char** argv) {
    try {
        return run(platform::command_line_arguments(argc, argv));
    } catch (const std::exception& e) {
        complain(e.what());
        return run_stopped;
    }
}
