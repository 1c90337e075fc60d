// One entry's download: where its file goes, and the downloader run that fetches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "download_list.hpp"
#include "sha256.hpp"

// Whether what a path leads to is there and is no folder: a file, a FIFO, a
// device or a socket, below which no file can go.
bool is_file_kind(platform::path_kind kind);

// `name` inside `folder`, joined with "/", which every platform takes, or in
// messages with the platform's own `separator` (platform::shown_separator).
std::string join_path(std::string_view folder, std::string_view name, char separator = '/');

// The downloader's path: `name` in the working directory `work_path`,
// absolute, unless that is longer than the `longest` that the system takes;
// then "./" and `name`, the same file, relative to the working directory.
// Joined with `separator`, as join_path.
std::string make_downloader_path(std::string_view work_path, std::string_view name, std::size_t longest,
                                 char separator = '/');

// The output folder: the list path with every ".txt" in it removed, in folder
// names too ("a.txt/b.txt" downloads into "a/b").
std::string make_save_path(std::string_view input);

// The output file's name: the URL after its last separator.
std::string_view make_filename(std::string_view urlStr, std::string_view separators);

// The output path handed to the downloader: `save_path`, "/" and `filename`.
std::string make_downname(std::string_view save_path, std::string_view filename);

// The downloader's arguments after its own path.
std::vector<std::string> make_downloader_args(std::string_view urlStr, std::string_view downname);

// Why a URL must not reach the downloader, or "" when it may.
std::string check_url(std::string_view urlStr);

// The file name with its trailing dots and blanks dropped, as Windows drops
// them when it opens the file. Nothing is left of "." and "..", which name
// folders, not files.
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

// An exit status as messages show it: in hexadecimal from 0x80000000, where
// Windows status codes such as 0xC0000005 and 0x80000003 lie, and in decimal
// below. The codes with which the system ends a program that it cannot start
// or run go with words.
std::string describe_exit_status(std::uint32_t status);

// The interpreter that a program's first line "#!..." names, from its first
// bytes, or "" where it names none (a program in the system's own format).
std::string_view interpreter_named(std::string_view start);

// What is missing where a program that is there could not be started for a
// missing file: the `interpreter` that its first line names (shown with its
// control characters written out: a script saved with CR LF line ends names
// "/bin/sh\r"), which is `there` or not, or else, where it names none, its
// loader.
std::string describe_missing_interpreter(std::string_view interpreter, bool there);

// The text by which two file names in the output folder name the same file on
// this platform's file system.
std::string make_output_key(std::string_view filename);

// The output files that entries of this run write to, in the run's one output
// folder: the run's only memory that grows with the list. It keeps the SHA-256
// digests of each name's key and of the URL that claimed it rather than their
// text, the same few bytes an entry however long the URL; no two texts are
// known to share a digest, nor can two be made to, so no entry is let into
// another's file. Where the platform's keys keep case, it also keeps the
// digest of each name upper-cased, with the first line that claimed a name of
// that digest: on a disk that compares names without case (FAT, exFAT, SMB)
// the two names may be one file, which only the disk can tell.
struct output_claim {
    sha256_digest url{};
    std::size_t line = 0;
};
struct digest_hash {
    std::size_t operator()(const sha256_digest& digest) const noexcept;
};
struct output_claims {
    std::unordered_map<sha256_digest, output_claim, digest_hash> by_key;
    std::unordered_map<sha256_digest, std::size_t, digest_hash> by_upper_case;
};

// Claims the output file `filename` for `line`. Returns the earlier line that
// writes the same file from another URL (the claim then fails), or 0. Where
// the name differs from one that another URL claimed by case alone,
// `one_file` is asked whether the disk takes them for one file (see
// spelled_otherwise); without it they are two.
std::size_t claim_output(output_claims& claims, std::string_view filename, std::string_view urlStr,
                         std::size_t line, const std::function<bool()>& one_file = {});

// Whether `name` in `folder` is a file that the disk knows by other spellings
// too, as a disk that compares names without case does: it opens, and either
// the folder's listing does not hold it as it is spelled (the disk took it for
// the entry of another name), or it does, holds no other name that
// upper-cases as this one does (which would be a file that the disk keeps
// apart), and another case of the name, which it does not list, opens too.
// Where the folder cannot be listed, or what is at the name cannot be told,
// it is taken for a file of its own, as on most disks.
bool spelled_otherwise(const std::string& folder, const std::string& name);

// What the entries of a run share, formed once as it starts.
struct download_run {
    std::string input;             // the list's path, as given
    std::string work_path;         // the working directory
    std::string save_path;         // the output folder
    std::string downloader;        // the downloader's path, in the working directory
    std::string downloader_shown;  // the same, as messages show it
    std::string folder_problem;    // why the downloader would not write into save_path as made, or ""
    output_claims claims;
    // Says a warning of the run's own, one line without "fetchlist: ".
    std::function<void(const std::string&)> warn;
    bool hold_warned = false;  // the warning that the output folder cannot be held was given
};
download_run make_download_run(std::string input, std::string work_path);

// Takes the run's hold on its output folder, so that no other run writes into
// it meanwhile (see platform::hold_folder); where the folder cannot be held,
// warns once and the run goes on without. Throws std::runtime_error when
// another run holds the folder.
void hold_output_folder(download_run& run);

// What became of an entry.
enum class entry_result {
    downloaded,
    failed,   // the downloader ran and did not succeed, or could not be run
    refused,  // not started: the entry asks for what is not done
    blank,    // a blank line, for which the downloader ran all the same
    stopped,  // the run was asked to stop during the job
};

// Why a download failed where running the list again cannot mend it alone.
enum class lasting_cause {
    none,
    downloader_not_started,  // the downloader could not be started
    below_a_file,            // a file stands where the output folder goes
};

struct job_outcome {
    entry_result result = entry_result::downloaded;
    std::string reason;                         // why, when it failed or was refused
    platform::stop_request stop{};              // the request, when it was stopped
    bool downloader_missing = false;            // failed: nothing is at the downloader's path
    lasting_cause cause = lasting_cause::none;  // failed: what must change first, if anything
};

// Fetches one entry: makes the output folder if nothing stands at its path,
// holds it, runs the downloader and waits for it. An output folder or file that
// is a link of another user's is refused. Only an entry that reaches the
// downloader claims its output file. Throws std::runtime_error when the output
// folder cannot be created, would not be where the downloader writes, or is
// held by another run.
job_outcome run_download_job(download_run& run, const download_entry& entry);
