// Throughput of reading a list as the run reads it: the line reader, the UTF-8
// check and the fields, into one entry reused from line to line; and of the
// count ahead that comes before the first entry. From a file that the system
// holds in memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "download_list.hpp"

namespace {

std::string make_list(const std::string& id, const std::string& url, std::size_t size) {
    std::string list;
    for (std::size_t i = 0; list.size() < size; ++i) {
        const std::string n = std::to_string(i);
        list.append(id).append(n).append("\t").append(url).append(n).append(".bin\n");
    }
    return list;
}

const std::string& short_ascii() {
    static const std::string list = make_list("A", "https://example.org/files/f", 32 << 20);
    return list;
}

const std::string& multi_byte() {
    static const std::string list = make_list(
        "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xE2\x80\x94",
        "https://\xE4\xBE\x8B\xE3\x81\x88.jp/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB/", 32 << 20);
    return list;
}

const platform::text_encoding utf8 = {"UTF-8", true};
const platform::text_encoding latin1 = {"ISO-8859-1", false};

// The list in a file of its own for the benchmark's run.
struct list_file_for_bench {
    explicit list_file_for_bench(const std::string& list)
        : path(std::filesystem::temp_directory_path() /
               ("fetchlist-reader-bench-" + std::to_string(getpid()) + ".txt")) {
        std::ofstream(path, std::ios::binary) << list;
    }
    ~list_file_for_bench() { std::filesystem::remove(path); }
    list_file_for_bench(const list_file_for_bench&) = delete;
    list_file_for_bench& operator=(const list_file_for_bench&) = delete;
    std::filesystem::path path;
};

void read_list(benchmark::State& state, const std::string& list, const platform::text_encoding& encoding) {
    const list_file_for_bench file(list);
    std::size_t entries = 0;
    for (auto _ : state) {
        download_list reader(file.path.string(), encoding);
        download_entry entry;
        while (reader.next(entry)) {
            benchmark::DoNotOptimize(entry.urlStr.data());
            ++entries;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(list.size()));
    state.counters["lines"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

void count_list(benchmark::State& state, const std::string& list, const platform::text_encoding& encoding) {
    const list_file_for_bench file(list);
    std::size_t entries = 0;
    for (auto _ : state) {
        download_list reader(file.path.string(), encoding);
        const std::optional<std::size_t> count = reader.count_ahead();
        if (!count) state.SkipWithError("the list was not counted");
        entries += count.value_or(0);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(list.size()));
    state.counters["lines"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

void short_ascii_lines(benchmark::State& state) { read_list(state, short_ascii(), utf8); }
void multi_byte_lines(benchmark::State& state) { read_list(state, multi_byte(), utf8); }
void short_ascii_lines_latin1(benchmark::State& state) { read_list(state, short_ascii(), latin1); }
void count_short_ascii_lines(benchmark::State& state) { count_list(state, short_ascii(), utf8); }
void count_multi_byte_lines(benchmark::State& state) { count_list(state, multi_byte(), utf8); }
// Read in another encoding, the count also looks for UTF-8 text.
void count_short_ascii_lines_latin1(benchmark::State& state) { count_list(state, short_ascii(), latin1); }

}  // namespace

BENCHMARK(short_ascii_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(multi_byte_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(short_ascii_lines_latin1)->Unit(benchmark::kMillisecond);
BENCHMARK(count_short_ascii_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(count_multi_byte_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(count_short_ascii_lines_latin1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
