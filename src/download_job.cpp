#include "download_job.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform.hpp"
#include "utf8.hpp"

bool is_file_kind(platform::path_kind kind) {
    using enum platform::path_kind;
    return kind == file || kind == fifo || kind == device || kind == socket;
}

std::string join_path(std::string_view folder, std::string_view name, char separator) {
    std::string path(folder);
    return path.append(1, separator).append(name);
}

std::string make_downloader_path(std::string_view work_path, std::string_view name, std::size_t longest,
                                 char separator) {
    std::string path = join_path(work_path, name, separator);
    return path.size() <= longest ? path : join_path(".", name, separator);
}

std::string make_save_path(std::string_view input) {
    // Every ".txt" goes, in folder names too, on purpose: it is where earlier
    // runs put their files, which a run continues only if the folder stays.
    constexpr std::string_view suffix = ".txt";
    std::string save_path;
    for (std::size_t at = 0;;) {
        const std::size_t found = input.find(suffix, at);
        save_path.append(input.substr(at, found - at));
        if (found == std::string_view::npos) return save_path;
        at = found + suffix.size();
    }
}

std::string_view make_filename(std::string_view urlStr, std::string_view separators) {
    const std::size_t last = urlStr.find_last_of(separators);
    return last == std::string_view::npos ? urlStr : urlStr.substr(last + 1);
}

std::string make_downname(std::string_view save_path, std::string_view filename) {
    return join_path(save_path, filename);
}

std::vector<std::string> make_downloader_args(std::string_view urlStr, std::string_view downname) {
    return {"--continue", "--tries=0", std::string(urlStr), "--output-document=" + std::string(downname)};
}

std::string check_url(std::string_view urlStr) {
    // The downloader reads an argument that begins with "-" as one of its options.
    if (!urlStr.empty() && urlStr.front() == '-') return "the URL begins with \"-\"";
    if (urlStr.find('\0') != std::string_view::npos) return "the URL holds a NUL character";
    return "";
}

std::string_view drop_trailing_dots_and_blanks(std::string_view filename) {
    const std::size_t kept = filename.find_last_not_of(". ");
    return filename.substr(0, kept == std::string_view::npos ? 0 : kept + 1);
}

namespace {

bool is_device_name(std::string_view filename) {
    // Windows takes the part before the first dot, without its trailing blanks,
    // of a name without its trailing dots and blanks.
    std::string_view stem = drop_trailing_dots_and_blanks(filename);
    stem = stem.substr(0, stem.find('.'));
    stem = stem.substr(0, stem.find_last_not_of(' ') + 1);
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (same_ascii_letters(stem, device)) return true;
    if (stem.size() < 4) return false;
    const std::string_view port = stem.substr(0, 3);
    if (!same_ascii_letters(port, "COM") && !same_ascii_letters(port, "LPT")) return false;
    const std::string_view number = stem.substr(3);
    // The digits, and the superscripts one to three in UTF-8.
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// A control character, or one of the characters that Windows keeps for itself
// in paths, ':' among them.
bool is_refused_in_windows_name(char c) {
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
}

}  // namespace

std::string check_windows_filename(std::string_view filename) {
    std::string quoted = "'";
    quoted.append(filename).append("'");
    if (const auto* const at = std::find_if(filename.begin(), filename.end(), is_refused_in_windows_name);
        at != filename.end()) {
        const char c = *at;
        if (c == ':')
            return "the file name " + quoted +
                   " holds ':', with which Windows would write into a hidden part of another file";
        const auto byte = static_cast<unsigned char>(c);
        std::string shown = byte < 0x20 ? "the control character \\x" : std::string("'") + c + "'";
        if (byte < 0x20) append_hex(shown, byte, 2);
        return "the file name " + quoted + " holds " + shown + ", which Windows does not allow in a name";
    }
    if (!filename.empty() && drop_trailing_dots_and_blanks(filename).empty())
        return "the file name " + quoted + " names a folder, not a file, on Windows";
    if (is_device_name(filename))
        return "the file name " + quoted +
               " is the name of a Windows device, which would take the download and write no file";
    return "";
}

std::string check_windows_folder(std::string_view save_path) {
    const std::size_t cut = save_path.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? save_path : save_path.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") return "";
    const std::string_view made = drop_trailing_dots_and_blanks(last);
    const std::string_view inside = last.ends_with('.') ? last.substr(0, last.size() - 1) : last;
    if (made == inside) return "";
    const std::string parent(save_path.substr(0, save_path.size() - last.size()));
    const std::string made_as =
        parent.empty() && made.empty() ? "the working directory" : "'" + parent + std::string(made) + "'";
    return "Windows would make the output folder '" + std::string(save_path) + "' as " + made_as +
           " but write its files into '" + parent + std::string(inside) +
           "': a folder's name cannot end in a blank, or in a dot after a blank or a dot";
}

std::string_view interpreter_named(std::string_view start) {
    if (!start.starts_with("#!")) return {};
    // The system takes the name up to the first blank, tab or line end.
    std::string_view name = start.substr(2);
    name.remove_prefix(std::min(name.find_first_not_of(" \t"), name.size()));
    return name.substr(0, name.find_first_of(std::string_view(" \t\n\0", 4)));
}

std::string describe_missing_interpreter(std::string_view interpreter, bool there) {
    if (interpreter.empty()) return "the program, or what it needs to run, is missing";
    std::string shown;
    for (const char c : interpreter) {
        if (c == '\r')
            shown += "\\r";
        else
            shown += c;
    }
    return "the interpreter '" + escape_controls(shown) + "' that its first line names " +
           (there ? "is there, but what it needs to run is missing" : "is missing");
}

std::string describe_exit_status(std::uint32_t status) {
    if (status < 0x80000000) return std::to_string(status);
    std::string text = "0x";
    append_hex(text, status, 8, true);
    // The codes that a downloader dies with when the system ends it.
    static constexpr std::pair<std::uint32_t, const char*> words[] = {
        {0x80000003, "a breakpoint"},
        {0xC0000005, "an access violation"},
        {0xC000001D, "an illegal instruction"},
        {0xC00000FD, "a stack overflow"},
        {0xC0000135, "a DLL that it needs was not found"},
        {0xC0000139, "an entry point that it needs was not found in a DLL"},
        {0xC000007B, "not a valid program for this system"},
        {0xC0000142, "a DLL that it needs failed to start"},
        {0xC0000409, "a stack buffer overrun"},
        {0xC000013A, "ended by Ctrl+C"},
    };
    for (const auto& [code, said] : words) {
        if (code == status) return text + " (" + said + ")";
    }
    return text;
}

std::string make_output_key(std::string_view filename) {
    if (!platform::windows_name_rules) return std::string(filename);
    return platform::upper_case_name(drop_trailing_dots_and_blanks(filename));
}

std::size_t digest_hash::operator()(const sha256_digest& digest) const noexcept {
    // The digest's bytes are evenly spread already.
    std::size_t hash = 0;
    for (std::size_t i = 0; i < sizeof hash; ++i) hash = hash << 8 | digest[i];
    return hash;
}

std::size_t claim_output(output_claims& claims, std::string_view filename, std::string_view urlStr,
                         std::size_t line, const std::function<bool()>& one_file) {
    const sha256_digest url = sha256(urlStr);
    const sha256_digest key = sha256(make_output_key(filename));
    if (const auto claim = claims.by_key.find(key); claim != claims.by_key.end())
        return claim->second.url == url ? 0 : claim->second.line;
    // Where keys already ignore case, a name that differs by case alone has the key of the other.
    if (!platform::windows_name_rules) {
        const auto [upper, added] =
            claims.by_upper_case.try_emplace(sha256(platform::upper_case_name(filename)), line);
        // The same URL is the same name, found above: this one is another's.
        if (!added && one_file && one_file()) return upper->second;
    }
    claims.by_key.emplace(key, output_claim{url, line});
    return 0;
}

bool spelled_otherwise(const std::string& folder, const std::string& name) {
    // Where what is there cannot be told (a name too long, a folder that may
    // not be searched), the name is taken for a file of its own.
    const auto opens = [&folder](const std::string& spelling) {
        const platform::path_kind kind = platform::look_at(join_path(folder, spelling)).itself;
        return kind != platform::path_kind::nothing && kind != platform::path_kind::unknown;
    };
    if (!opens(name)) return false;
    std::vector<std::string> names;
    try {
        names = platform::directory_entries(folder);
    } catch (const std::system_error&) {
        return false;
    }
    const auto listed = [&names](const std::string& spelling) {
        return std::find(names.begin(), names.end(), spelling) != names.end();
    };
    if (!listed(name)) return true;
    // Listed as spelled, as where this name made the file. Another entry whose
    // name upper-cases as this one's is a file that the disk keeps apart.
    const std::string key = platform::upper_case_name(name);
    for (const std::string& other : names) {
        if (other != name && platform::upper_case_name(other) == key) return false;
    }
    // The one file of that name: a disk that compares names without case
    // opens it by another spelling too, which it does not list.
    const std::string other = platform::other_case_name(name);
    return other != name && !listed(other) && opens(other);
}

namespace {

job_outcome failed(std::string reason) { return {entry_result::failed, std::move(reason)}; }

job_outcome refused(std::string_view reason) {
    return {entry_result::refused, "refused: " + std::string(reason)};
}

// Why a name whose code holds a backslash byte inside a character is refused:
// "holds '表' (95 5C in code page 932), whose ...".
std::string trail_backslash_note(const platform::argument_faults& faults) {
    return "holds '" + faults.backslash_character + "' (" + faults.backslash_code + " in " +
           platform::list_encoding().name + "), whose code ends in the byte of a backslash, which " +
           platform::downloader_name + " takes for a folder separator";
}

// A character's code, given in hexadecimal ("87 9A"), as a URL escapes it: "%87%9A".
std::string percent_encoded(std::string_view hex) {
    std::string escaped;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 3) escaped.append("%").append(hex.substr(at, 2));
    return escaped;
}

// Why a URL that the downloader would be given as other bytes is refused.
std::string changed_note(const platform::changed_character& changed) {
    return "the URL holds '" + changed.character + "' as " + changed.list_bytes + ", which " +
           platform::downloader_name + " would be given as " + changed.passed_bytes + ", its other code in " +
           platform::list_encoding().name +
           ", and ask the server for another name; percent-encoded in the URL's path, as " +
           percent_encoded(changed.list_bytes) +
           ", it reaches the server as the list has it, and names the file so";
}

// Why an output path that is someone else's link is refused: the link decides
// where the download goes, over files that this user may write and they may not.
std::string foreign_link(const std::string& path) {
    return "'" + path + "' is a symbolic link that another user owns";
}

// Why the downloader would write somewhere else than into the output folder made here, or "".
std::string check_folder(const std::string& save_path) {
    // Windows 11 takes "aux.txt" for a file, but "aux" still for its device.
    if (const std::string device = platform::device_named(save_path); !device.empty())
        return "the output folder '" + save_path + "' names the device " + device +
               ", which the system would write to in its place: rename the list";
    if (platform::windows_name_rules) {
        if (std::string problem = check_windows_folder(save_path); !problem.empty()) return problem;
    }
    const platform::argument_faults faults = platform::check_argument(save_path);
    if (faults.not_in_encoding)
        return "the output folder '" + save_path + "' cannot be written exactly in " +
               platform::list_encoding().name + ", in which " + platform::downloader_name +
               " takes its arguments";
    if (!faults.backslash_code.empty())
        return "the output folder '" + save_path + "' " + trail_backslash_note(faults);
    return "";
}

// A blank line asks for no file.
bool is_blank(const download_entry& entry) { return entry.urlStr.empty() && !entry.url_too_long; }

// Why Windows would not write the entry's own file as named, or "".
std::string check_windows_output(std::string_view filename) {
    if (!platform::windows_name_rules) return "";
    if (std::string refusal = check_windows_filename(filename); !refusal.empty()) return refusal;
    if (const platform::argument_faults faults = platform::check_argument(filename);
        !faults.backslash_code.empty())
        return "the file name '" + std::string(filename) + "' " + trail_backslash_note(faults);
    return "";
}

// Why the downloader could not open the output file `downname`, or "": the
// system takes no longer path from it, neither as it is given (with its "."
// and ".." parts) nor made whole. `shown` is `downname` as messages show it.
std::string check_full_path(const std::string& downname, const std::string& shown) {
    const std::string full = platform::full_path(downname);
    for (const auto& [path, named] : {std::pair{&full, &full}, std::pair{&downname, &shown}}) {
        const std::size_t length = utf16_length(*path);
        if (length <= platform::longest_downloader_path) continue;
        return "the output path '" + *named + "' is " + std::to_string(length) + " characters long; " +
               platform::downloader_name + " opens no path longer than " +
               std::to_string(platform::longest_downloader_path) +
               " characters: a shorter working directory or list path makes room";
    }
    return "";
}

std::string who_ended(const platform::process_result& result) {
    return result.left_behind ? "the downloader succeeded, but a process that it left running"
                              : "the downloader";
}

job_outcome fetch(download_run& run, const download_entry& entry) {
    if (entry.url_too_long)
        return refused("the URL is longer than the " + platform::longest_argument() +
                       " that the system passes to a program as one argument");
    if (const std::string refusal = check_url(entry.urlStr); !refusal.empty()) return refused(refusal);
    // Before the rules for the name's characters, which would judge the bytes
    // that the downloader got, not those of the list.
    if (entry.url_changed) return refused(changed_note(*entry.url_changed));
    const std::string_view filename = make_filename(entry.urlStr, platform::path_separators);
    const std::string downname = make_downname(run.save_path, filename);
    if (!is_blank(entry)) {
        if (const std::string refusal = check_windows_output(filename); !refusal.empty())
            return refused(refusal);
    }

    if (!run.folder_problem.empty()) throw std::runtime_error(run.folder_problem);
    const platform::path_state folder = platform::look_at(run.save_path);
    if (folder.foreign_link) return refused(foreign_link(run.save_path));
    if (folder.leads_to == platform::path_kind::nothing || folder.leads_to == platform::path_kind::unknown) {
        try {
            platform::create_directories(run.save_path);
        } catch (const std::system_error& e) {
            throw std::runtime_error("cannot create the output folder '" + run.save_path +
                                     "': " + e.code().message());
        }
    }
    // Also a folder that was removed and made again since the last entry.
    hold_output_folder(run);
    const std::string shown = join_path(run.save_path, filename, platform::shown_separator);
    if (platform::look_at(downname).foreign_link) return refused(foreign_link(shown));
    if (!is_blank(entry)) {
        if (std::string problem = check_full_path(downname, shown); !problem.empty())
            return failed(std::move(problem));
        // Last of all, so that an entry that is refused claims nothing. A
        // short name is its file's long name, under which that file is claimed.
        const std::string long_name =
            platform::long_name_of(run.save_path, drop_trailing_dots_and_blanks(filename));
        const std::string name = long_name.empty() ? std::string(filename) : long_name;
        bool by_case = false;
        const auto one_file = [&] { return by_case = spelled_otherwise(run.save_path, name); };
        if (const std::size_t owner = claim_output(run.claims, name, entry.urlStr, entry.line, one_file);
            owner != 0) {
            std::string file = "'" + shown + "'";
            if (!long_name.empty())
                file += ", the short name of '" +
                        join_path(run.save_path, long_name, platform::shown_separator) + "'";
            if (by_case) file += ", its name but for case, which this disk takes for the same file";
            return refused("line " + std::to_string(owner) + " already downloads another URL to " + file);
        }
    }

    const platform::process_result result =
        platform::run_process(run.downloader, make_downloader_args(entry.urlStr, downname));
    using kind = platform::process_result::kind;
    switch (result.how) {
        case kind::exited: {
            if (result.code == 0) return {};
            // Windows exit codes are unsigned 32-bit numbers, such as 0xC0000005.
            job_outcome outcome = failed(who_ended(result) + " exited with status " +
                                         describe_exit_status(static_cast<std::uint32_t>(result.code)));
            // The downloader could not write its file below a file.
            if (is_file_kind(folder.leads_to)) outcome.cause = lasting_cause::below_a_file;
            return outcome;
        }
        case kind::killed:
            return failed(who_ended(result) + " was killed by " + platform::describe_signal(result.code));
        case kind::not_started: {
            // The system's text may name the program itself.
            const std::string& program = run.downloader_shown;
            const std::optional<std::string> start =
                platform::start_of_missing_program(run.downloader, result.code);
            std::string reason = platform::describe_error(result.code, program);
            if (start) {
                const std::string interpreter(interpreter_named(*start));
                reason = describe_missing_interpreter(
                    interpreter, !interpreter.empty() &&
                                     platform::look_at(interpreter).leads_to != platform::path_kind::nothing);
            }
            job_outcome outcome =
                failed("the downloader could not be started: " +
                       (reason.find(program) == std::string::npos ? program + ": " + reason : reason));
            outcome.downloader_missing =
                platform::look_at(run.downloader).itself == platform::path_kind::nothing;
            // Not for a moment's want (of memory, of processes), which a rerun may not meet.
            if (platform::lies_with_program(result.code))
                outcome.cause = lasting_cause::downloader_not_started;
            return outcome;
        }
        case kind::wait_failed:
            return failed("the downloader's end could not be read: " + platform::describe_error(result.code));
        case kind::interrupted:
            break;
    }
    return {entry_result::stopped, "", result.stop};
}

}  // namespace

download_run make_download_run(std::string input, std::string work_path) {
    download_run run;
    run.save_path = make_save_path(input);
    run.downloader =
        make_downloader_path(work_path, platform::downloader_name, platform::longest_program_path);
    run.downloader_shown = make_downloader_path(work_path, platform::downloader_name,
                                                platform::longest_program_path, platform::shown_separator);
    run.folder_problem = check_folder(run.save_path);
    run.input = std::move(input);
    run.work_path = std::move(work_path);
    return run;
}

void hold_output_folder(download_run& run) {
    // With a file there every download fails; someone else's link may lead to
    // a folder of theirs, and every entry below it is refused.
    if (const platform::path_state at = platform::look_at(run.save_path);
        at.leads_to != platform::path_kind::folder || at.foreign_link)
        return;
    const platform::folder_hold hold = platform::hold_folder(run.save_path);
    const auto warn_once = [&run](const std::string& warning) {
        if (run.hold_warned) return;
        run.hold_warned = true;
        if (run.warn) run.warn(warning);
    };
    switch (hold.result) {
        case platform::hold_result::held:
            if (hold.only_here != nullptr)
                warn_once("warning: the output folder '" + run.save_path + "' is on a network file system (" +
                          hold.only_here +
                          "), where it is held against runs on this machine only; a run on another machine "
                          "into it at the same time would not be refused");
            return;
        case platform::hold_result::held_elsewhere:
            throw std::runtime_error(
                "another run of fetchlist, or a downloader that one started, holds the output folder '" +
                run.save_path + "'");
        case platform::hold_result::held_by_another_user:
            throw std::runtime_error(
                "a run of fetchlist of another user or with other privileges, or a downloader that one "
                "started, "
                "holds the output folder '" +
                run.save_path + "'");
        case platform::hold_result::cannot_hold:
            warn_once("warning: the output folder '" + run.save_path +
                      "' cannot be held for this run: " + platform::describe_error(hold.error) +
                      "; a second run into it at the same time would not be refused");
            return;
    }
}

job_outcome run_download_job(download_run& run, const download_entry& entry) {
    job_outcome outcome = fetch(run, entry);
    // A blank line runs the downloader like any other on purpose, as every line
    // of a list always has; it asks for no file, so whatever became of it is no
    // failure.
    if (is_blank(entry) && outcome.result != entry_result::stopped) return {entry_result::blank, ""};
    return outcome;
}
