// The run cases that are the same for the native build and for fetchlist.exe
// under Wine, each row written once: run_tests runs them natively and
// windows_tests under Wine, each through a platform that says how to run the
// program and what differs in what it says.
#pragma once

#include <string>
#include <vector>

#include "test_support.hpp"

namespace run_cases {

using strings = std::vector<std::string>;

struct platform {
    bool windows = false;
    // The program is started as `program` with `program_args` before its own.
    std::string program;
    strings program_args;
    test::run_options options;  // what every run is given
    // Whether the process started is fetchlist itself, rather than a loader
    // that runs it, so that its state can be read in /proc.
    bool started_is_fetchlist = true;
    std::string downloader;  // the fake downloader's name in the working directory
    // A path as the program names it, and text as it writes it.
    std::string (*path)(const std::string& unix_path) = nullptr;
    char separator = '/';  // with which the program's messages join the paths that it joins
    std::string (*text)(const std::string& lf_text) = nullptr;
    // The stop that ends a run that waits for its downloader, as its user most
    // often sends it: the signal, and whether it goes to the process group that
    // the run leads. The run then says `stop_words`.
    int stop_signal = 0;
    bool stop_to_group = false;
    std::string stop_words;
    // What a run stopped by SIGINT sent to its process says.
    std::string interrupt_words;
    // Whether `result` is that of a run ended by `signal`, as `stop_signal` or
    // SIGINT ends it.
    bool (*ended_by)(const test::run_result& result, int signal) = nullptr;
    // What the run says to do when the working directory has no downloader.
    std::string downloader_hint;
    // Whether the system's own words in a message, such as "No such file or
    // directory", are checked: they are Linux's, and Wine's are its own.
    bool checks_system_words = true;
};

// Each case below takes a working directory that holds the fake downloader.
void every_line_gets_its_messages_and_its_download_in_order(const platform& p, const std::string& work);
void fatal_failures_end_the_run_with_status_two(const platform& p, const std::string& work);
void a_second_run_into_the_same_folder_is_refused(const platform& p, const std::string& work);
void a_stop_while_no_downloader_runs_ends_the_run_at_once(const platform& p, const std::string& work);
void an_entry_waits_for_what_the_downloader_left_running(const platform& p, const std::string& work);
void an_option_taken_as_the_list_gets_a_hint(const platform& p, const std::string& work);
void a_missing_downloader_fails_each_entry_and_is_said_once(const platform& p, const std::string& work);

}  // namespace run_cases
