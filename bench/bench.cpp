// The run benchmark: the per-entry cost of fetchlist beside the least a batch
// runner can do and beside a shell loop, all with a downloader that exits at
// once; and fetchlist's peak memory as the list grows. Prints one table, and
// exits 1 when a list of signed URLs of 2 KB, one output each, takes more than
// 64 MiB.
//
//   bench [--smoke]    --smoke: small lists and one round, only to keep it working
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs a program in `dir` with its output thrown away, or appended to the file
// `log` where one is named, as `>> log 2>&1` does; the seconds it took.
double measure(const std::vector<std::string>& argv, const fs::path& dir, const std::string& log = "") {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int out = log.empty() ? null : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (null < 0 || out < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        throw std::runtime_error(argv[0] + " failed with status " + std::to_string(status));
    return elapsed.count();
}

// fetchlist's peak resident memory in KiB on `list`, taken by a small helper so
// that this program's own memory does not count.
long peak_kib(const std::string& list, const fs::path& dir) {
    const std::string result = (dir / "peak").string();
    measure({PEAK_RSS_PATH, result, FETCHLIST_PATH, list}, dir);
    std::ifstream in(result);
    long kib = 0;
    in >> kib;
    return kib;
}

void write_list(const fs::path& path, std::size_t entries) {
    std::ofstream list(path, std::ios::binary);
    for (std::size_t i = 1; i <= entries; ++i)
        list << "id" << i << "\thttp://127.0.0.1/files/f" << i << ".bin\n";
}

// Every entry a file of its own, with a URL of about 60 bytes: the record of
// claimed outputs at its largest.
void write_long_url_list(const fs::path& path, std::size_t entries) {
    std::ofstream list(path, std::ios::binary);
    for (std::size_t i = 1; i <= entries; ++i)
        list << "id" << i << "\thttp://127.0.0.1/datasets/2026/collection/part-" << 1000000 + i << ".bin\n";
}

// Every entry a file of its own, with a signed URL of 2,048 bytes that keeps its
// long query in its last segment, so that the output file's name is nearly as
// long as the URL.
void write_signed_url_list(const fs::path& path, std::size_t entries) {
    constexpr std::size_t url_size = 2048;
    constexpr char signature_digits[] = "0123456789abcdef";
    std::ofstream list(path, std::ios::binary);
    for (std::size_t i = 1; i <= entries; ++i) {
        std::string url = "http://127.0.0.1/bucket/exports/part-";
        url.append(std::to_string(1000000 + i))
            .append(
                ".bin?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAEXAMPLE%2F20260101%2Fus-east-1"
                "%2Fs3%2Faws4_request&X-Amz-Date=20260101T000000Z&X-Amz-Expires=3600"
                "&X-Amz-SignedHeaders=host&X-Amz-Signature=");
        for (std::size_t at = 0; at < 64; ++at) url += signature_digits[(i * 7919 + at * 31) % 16];
        url.append("&X-Amz-Security-Token=");
        for (std::size_t at = 0; url.size() < url_size; ++at) url += static_cast<char>('A' + (i + at) % 26);
        list << "id" << i << '\t' << url << '\n';
    }
}

// A name made of a prefix, a number and a suffix. (Built by appending: GCC 12
// warns falsely on the same made with operator+ at -O3.)
std::string numbered(const char* prefix, std::size_t number, const char* suffix) {
    std::string name = prefix;
    name.append(std::to_string(number)).append(suffix);
    return name;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
    const fs::path work =
        fs::temp_directory_path() / numbered("fetchlist-bench-", static_cast<std::size_t>(getpid()), "");
    fs::create_directories(work);
    fs::copy_file(NOOP_PATH, work / "wget");
    const std::string wget = (work / "wget").string();

    std::printf("fetchlist benchmark%s, %u cores\n\n", smoke ? " (smoke run)" : "",
                std::thread::hardware_concurrency());

    const std::vector<std::size_t> sizes =
        smoke ? std::vector<std::size_t>{100, 200} : std::vector<std::size_t>{1000, 10000};
    const int rounds = smoke ? 1 : 9;
    std::printf(
        "Per-entry cost, median of %d alternating rounds (microseconds per entry; the ratios are\n"
        "medians of each round's own)\n\n",
        rounds);
    std::printf(
        "| entries | fetchlist | limit | shell loop | fetchlist / limit | shell / fetchlist | into a log / "
        "fetchlist |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const std::size_t entries : sizes) {
        const std::string list = numbered("l", entries, ".txt");
        write_list(work / list, entries);
        // Into a log, each line looks at the byte before where it lands.
        const std::string log = (work / "log.txt").string();
        std::vector<double> fetchlist, limit, shell, logged, logged_ratio;
        for (int round = 0; round < rounds; ++round) {
            fetchlist.push_back(measure({FETCHLIST_PATH, list}, work));
            limit.push_back(measure({LIMIT_PATH, list, wget}, work));
            shell.push_back(measure({"/bin/bash", SHELL_LOOP_PATH, list}, work));
            logged.push_back(measure({FETCHLIST_PATH, list}, work, log));
            logged_ratio.push_back(logged.back() / fetchlist.back());
            fs::remove(log);
        }
        const double per_entry = 1e6 / static_cast<double>(entries);
        const double f = median(fetchlist) * per_entry, l = median(limit) * per_entry,
                     s = median(shell) * per_entry;
        std::printf("| %zu | %.1f | %.1f | %.1f | %.3f | %.2f | %.3f |\n", entries, f, l, s, f / l, s / f,
                    median(logged_ratio));
    }

    std::printf("\nPeak resident memory of fetchlist\n\n| list | peak KiB |\n|---|---:|\n");
    const std::vector<std::size_t> memory_sizes =
        smoke ? std::vector<std::size_t>{100, 1000} : std::vector<std::size_t>{1000, 10000, 100000};
    for (const std::size_t entries : memory_sizes) {
        const std::string list = numbered("m", entries, ".txt");
        write_list(work / list, entries);
        std::printf("| %zu entries | %ld |\n", entries, peak_kib(list, work));
    }
    const std::size_t distinct = memory_sizes.back();
    write_long_url_list(work / "urls.txt", distinct);
    std::printf("| %zu distinct outputs, URLs of 60 bytes | %ld |\n", distinct, peak_kib("urls.txt", work));
    // The record of claimed outputs takes a fixed size per entry, whatever the
    // length of its URL: the 200 MB of the full run's URLs stay within this.
    constexpr long signed_bound_kib = 64 << 10;
    write_signed_url_list(work / "signed.txt", distinct);
    const long signed_kib = peak_kib("signed.txt", work);
    fs::remove(work / "signed.txt");
    std::printf("| %zu distinct outputs, signed URLs of 2 KB | %ld |\n", distinct, signed_kib);
    // Just under the longest line that a list may hold, 64 MiB.
    const std::size_t line_size = smoke ? std::size_t{1} << 20 : std::size_t{63} << 20;
    struct shape {
        const char* name;
        const char* before;
        const char* after;
    };
    const std::vector<shape> shapes = {
        {"the bulk in a middle field", "id\t", "\thttp://127.0.0.1/f.bin\n"},
        {"the bulk in the URL", "id\thttp://127.0.0.1/", "\n"},
        {"the bulk in the identifier", "", "\thttp://127.0.0.1/f.bin\n"},
        {"without tabs, so the identifier and the URL", "", "\n"},
    };
    // `bulk` makes up the line; `in` names the locale that it is read in.
    const auto measure_shapes = [&](char bulk, const char* in) {
        for (const shape& s : shapes) {
            {
                std::ofstream big(work / "big.txt", std::ios::binary);
                big << s.before;
                const std::string chunk(std::size_t{1} << 20, bulk);
                for (std::size_t written = 0; written < line_size; written += chunk.size()) big << chunk;
                big << s.after;
            }
            std::printf("| one line of %zu MiB%s, %s | %ld |\n", line_size >> 20, in, s.name,
                        peak_kib("big.txt", work));
        }
    };
    measure_shapes('x', "");
    // Read in a Latin-1 locale, built here, the line is converted: of é, each
    // character two bytes once decoded, the most that Latin-1 grows by.
    const fs::path locales = work / "locales";
    fs::create_directories(locales);
    measure(
        {"/usr/bin/localedef", "-i", "en_US", "-f", "ISO-8859-1", (locales / "en_US.ISO-8859-1").string()},
        work);
    setenv("LOCPATH", locales.c_str(), 1);
    setenv("LC_ALL", "en_US.ISO-8859-1", 1);
    measure_shapes('\xE9', " of \"\xC3\xA9\" in Latin-1");
    unsetenv("LOCPATH");
    unsetenv("LC_ALL");
    fs::remove_all(work);
    if (signed_kib > signed_bound_kib) {
        std::fprintf(stderr,
                     "bench: %zu entries with signed URLs of 2 KB took %ld KiB, over the bound of %ld KiB\n",
                     distinct, signed_kib, signed_bound_kib);
        return 1;
    }
    return 0;
}
