// Throughput of reading a list as the run reads it in a UTF-8 locale: the line
// reader, the UTF-8 check and the fields, into one entry reused from line to
// line, from a file that the system holds in memory.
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

void read_list(benchmark::State& state, const std::string& list) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("fetchlist-reader-bench-" + std::to_string(getpid()) + ".txt");
    std::ofstream(path, std::ios::binary) << list;
    std::size_t entries = 0;
    for (auto _ : state) {
        download_list reader(path.string(), {"UTF-8", true});
        download_entry entry;
        while (reader.next(entry)) {
            benchmark::DoNotOptimize(entry.urlStr.data());
            ++entries;
        }
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(list.size()));
    state.counters["lines"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

void short_ascii_lines(benchmark::State& state) {
    static const std::string list = make_list("A", "https://example.org/files/f", 32 << 20);
    read_list(state, list);
}

void multi_byte_lines(benchmark::State& state) {
    static const std::string list = make_list(
        "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xE2\x80\x94",
        "https://\xE4\xBE\x8B\xE3\x81\x88.jp/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB/", 32 << 20);
    read_list(state, list);
}

}  // namespace

BENCHMARK(short_ascii_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(multi_byte_lines)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
