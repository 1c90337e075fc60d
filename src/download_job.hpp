// One entry's download: where its file goes, and the downloader run that fetches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "download_list.hpp"

// The output folder: the list path with every ".txt" in it removed.
std::string make_save_path(std::string_view input);

// The output file's name: the URL after its last separator.
std::string_view make_filename(std::string_view urlStr, std::string_view separators);

// The output path handed to the downloader.
std::string make_downname(std::string_view save_path, std::string_view filename);

std::string make_downloader_path(std::string_view work_path, std::string_view downloader_name);

// The downloader's arguments after its own path. The last names the output file,
// downname: `save_path`, "/" and `filename`.
std::vector<std::string> make_downloader_args(std::string_view urlStr, std::string_view save_path,
                                              std::string_view filename);

// The output path that the downloader's arguments name.
std::string_view downname_of(const std::vector<std::string>& args);

// A Windows command line that the child's C runtime splits back into exactly
// `program` and `args`: the program quoted whole, and each argument that is empty
// or holds a blank, tab or double quote quoted, with its quotes escaped and the
// backslashes before them doubled.
std::string make_windows_command_line(std::string_view program, const std::vector<std::string>& args);

// Why a URL must not reach the downloader, or "" when it may.
std::string check_url(std::string_view urlStr);

// The file name with its trailing dots and blanks dropped, as Windows drops
// them when it opens the file. "." and ".." stay as they are.
std::string_view drop_trailing_dots_and_blanks(std::string_view filename);

// Why Windows would not write the output file `filename`, or "" when it
// would: a character that it refuses in a name, a ':' (the start of a stream
// of another file), or the name of one of its devices, with or without an
// extension, which takes the download and writes no file.
std::string check_windows_filename(std::string_view filename);

// Why Windows would take the output folder `save_path`, made as it stands and
// named inside the downloader's output path, for two folders, or "" when it
// would not: it drops the trailing dots and blanks of a path's last part, but
// only one trailing dot of a part inside a path.
std::string check_windows_folder(std::string_view save_path);

// An exit status as messages show it: in hexadecimal from 0xC0000000, where
// Windows status codes such as 0xC0000005 lie, and in decimal below.
std::string describe_exit_status(std::uint32_t status);

// The text by which two file names in the output folder name the same file on
// this platform's file system.
std::string make_output_key(std::string_view filename);

// The output files that entries of this run write to, by the key of their
// name in the run's one output folder: the run's only memory that grows with
// the list.
struct output_claim {
    std::string urlStr;
    std::size_t line = 0;
};
using output_claims = std::unordered_map<std::string, output_claim>;

// Claims the output file `filename` for `line`. Returns the earlier line that
// writes the same file from another URL (the claim then fails), or 0.
std::size_t claim_output(output_claims& claims, std::string_view filename, std::string_view urlStr,
                         std::size_t line);

struct job_outcome {
    bool ok = true;                   // false: the download failed or was refused
    bool refused = false;             // not started: the entry asks for what is not done
    bool downloader_missing = false;  // not started: no downloader in the working directory
    std::string problem;              // why, when it is not ok
    int stop_signal = 0;              // the run was asked to stop during the job
};

// Fetches one entry: makes the output folder if nothing stands at its path, runs
// the downloader and waits for it. `line` is the entry's line in the list. An
// output folder or file that is a link of another user's is refused.
// Throws std::runtime_error when the output folder cannot be created.
job_outcome run_download_job(const std::string& input, const std::string& work_path,
                             const download_entry& entry, std::size_t line, output_claims& claims);
