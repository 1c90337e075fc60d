// The downloader of the benchmarks: it does nothing and exits 0, so that a run
// measures what fetchlist adds to each start and wait.
int main() { return 0; }
