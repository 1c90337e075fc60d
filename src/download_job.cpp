#include "download_job.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "platform.hpp"

std::string make_save_path(std::string_view input) {
    constexpr std::string_view suffix = ".txt";
    std::string save_path;
    save_path.reserve(input.size());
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
    std::string downname;
    downname.reserve(save_path.size() + 1 + filename.size());
    return downname.append(save_path).append("/").append(filename);
}

std::string make_downloader_path(std::string_view work_path, std::string_view downloader_name) {
    return make_downname(work_path, downloader_name);
}

namespace {

constexpr std::string_view output_option = "--output-document=";

}  // namespace

std::vector<std::string> make_downloader_args(std::string_view urlStr, std::string_view save_path,
                                              std::string_view filename) {
    // Built in place, with no copy of the output path beside it: a list line, and
    // so a URL, can be many megabytes long.
    std::vector<std::string> args;
    args.reserve(4);
    args.emplace_back("--continue");
    args.emplace_back("--tries=0");
    args.emplace_back(urlStr);
    std::string& output = args.emplace_back();
    output.reserve(output_option.size() + save_path.size() + 1 + filename.size());
    output.append(output_option).append(save_path).append("/").append(filename);
    return args;
}

std::string_view downname_of(const std::vector<std::string>& args) {
    return std::string_view(args.back()).substr(output_option.size());
}

namespace {

void append_quoted(std::string& line, std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) {
        line.append(arg);
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote.
        line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        line += c;
        backslashes = 0;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
}

}  // namespace

std::string make_windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    // The program's name is read up to the closing quote, with no escapes; a
    // Windows path holds no quote.
    std::string line;
    line.append("\"").append(program).append("\"");
    for (const std::string& arg : args) {
        line += ' ';
        append_quoted(line, arg);
    }
    return line;
}

std::string check_url(std::string_view urlStr) {
    // The downloader reads an argument that begins with "-" as one of its options.
    if (!urlStr.empty() && urlStr.front() == '-') return "refused: the URL begins with \"-\"";
    if (urlStr.find('\0') != std::string_view::npos) return "refused: the URL holds a NUL character";
    return "";
}

std::string_view drop_trailing_dots_and_blanks(std::string_view filename) {
    if (filename == "." || filename == "..") return filename;
    const std::size_t kept = filename.find_last_not_of(". ");
    return filename.substr(0, kept == std::string_view::npos ? 0 : kept + 1);
}

std::string make_output_key(std::string_view filename) {
    if (!platform::windows_names) return std::string(filename);
    return platform::upper_case_name(drop_trailing_dots_and_blanks(filename));
}

std::size_t claim_output(output_claims& claims, std::string_view filename, std::string_view urlStr,
                         std::size_t line) {
    const auto [claim, added] = claims.try_emplace(make_output_key(filename));
    if (added) {
        claim->second = {std::string(urlStr), line};
        return 0;
    }
    return claim->second.urlStr == urlStr ? 0 : claim->second.line;
}

namespace {

job_outcome failed(std::string problem) { return {false, std::move(problem), 0}; }

// Someone else's link decides where the download goes, over files that this
// user may write and they may not.
std::string check_link(const std::string& path) {
    if (!platform::is_foreign_link(path)) return "";
    return "refused: '" + path + "' is a symbolic link that another user owns";
}

}  // namespace

job_outcome run_download_job(const std::string& input, const std::string& work_path,
                             const download_entry& entry, std::size_t line, output_claims& claims) {
    if (entry.url_too_long)
        return failed("refused: the URL is longer than the " + platform::longest_argument() +
                      " that the system passes to a program as one argument");
    const std::string save_path = make_save_path(input);
    if (std::string refusal = check_url(entry.urlStr); !refusal.empty()) return failed(std::move(refusal));
    const std::string_view filename = make_filename(entry.urlStr, platform::path_separators);
    const std::vector<std::string> args = make_downloader_args(entry.urlStr, save_path, filename);
    const std::string_view downname = downname_of(args);
    // A blank line asks for nothing, so it writes to nobody's file.
    if (!entry.urlStr.empty()) {
        if (const std::size_t owner = claim_output(claims, filename, entry.urlStr, line); owner != 0)
            return failed("refused: line " + std::to_string(owner) + " already downloads another URL to '" +
                          std::string(downname) + "'");
    }

    if (std::string refusal = check_link(save_path); !refusal.empty()) return failed(std::move(refusal));
    if (!platform::path_exists(save_path)) {
        try {
            platform::create_directories(save_path);
        } catch (const std::system_error& e) {
            throw std::runtime_error("cannot create the output folder '" + save_path +
                                     "': " + e.code().message());
        }
    }

    if (std::string refusal = check_link(std::string(downname)); !refusal.empty())
        return failed(std::move(refusal));

    const std::string program = make_downloader_path(work_path, platform::downloader_name);
    const platform::process_result result = platform::run_process(program, args);
    using kind = platform::process_result::kind;
    switch (result.how) {
        case kind::exited:
            if (result.code == 0) return {};
            // Windows exit codes are unsigned 32-bit numbers, such as 0xC000013A after Ctrl+C.
            return failed("the downloader exited with status " +
                          std::to_string(static_cast<std::uint32_t>(result.code)));
        case kind::killed:
            return failed("the downloader was killed by " + platform::describe_signal(result.code));
        case kind::not_started:
            return failed("the downloader could not be started: " + program + ": " +
                          platform::describe_error(result.code));
        case kind::wait_failed:
            return failed("the downloader's end could not be read: " + platform::describe_error(result.code));
        case kind::interrupted:
            break;
    }
    return {false, "", result.code};
}
