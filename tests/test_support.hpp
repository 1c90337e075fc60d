// Helpers for the tests that run the built program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class temp_dir {
public:
    explicit temp_dir(const std::string& name = "fetchlist");
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
bool is_directory(const std::string& path);
void make_directory(const std::string& path);

struct run_result {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that killed it, or 0
    std::string out;
    std::string err;
    std::string combined;  // standard output and error as one stream, when asked for
};

struct run_options {
    std::vector<std::pair<std::string, std::string>> env;  // set in the child; empty value unsets
    bool one_stream = false;                               // standard error goes where standard output goes
    bool own_group = false;              // leads a process group of its own, as a shell's foreground job does
    bool unprivileged = false;           // runs as "nobody" when the tests run as root
    std::vector<int> ignored_signals{};  // set to be ignored in the child, as a parent may leave them
    std::vector<int> blocked_signals{};  // blocked in the child, as a parent may leave them
    int out_fd = -1;                     // standard output goes to this descriptor rather than a file
    int err_fd = -1;                     // standard error goes to this descriptor rather than a file
    std::vector<int> closed{};           // standard descriptors left closed, as `2>&-` leaves them
    unsigned long address_space = 0;     // a limit on the program's address space, in bytes
};

// The limit on the address space of a program under test, or 0 where the
// program cannot run under one: AddressSanitizer reserves terabytes.
unsigned long address_space_limit(unsigned long bytes);

// A pseudo-terminal, for a program's standard streams that must be a terminal.
class pseudo_terminal {
public:
    pseudo_terminal();
    ~pseudo_terminal();
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;
    int terminal() const { return terminal_; }  // the side that the program writes to
    void close_terminal();                      // once the program holds it
    // What the program has written so far, taken as it comes, and kept.
    const std::string& shown();

private:
    int controller_ = -1;
    int terminal_ = -1;
    std::string shown_;
};

// For a child about to start a program: the stop signals at their defaults and
// none blocked, as a shell's foreground job has them, whatever the test runner
// was given.
void default_stop_signals();

// For a child about to start a program: the environment that `options` sets.
void apply_environment(const run_options& options);

// A program started in `dir` with no standard input and its output going to files.
class started {
public:
    started(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
            const run_options& options = {});
    ~started();  // kills the program if it was not waited for
    started(const started&) = delete;
    started& operator=(const started&) = delete;
    int pid() const { return pid_; }  // with own_group, also the process group's id
    bool ended();                     // whether it has ended, without waiting
    std::string out_so_far() const;   // what it has written to standard output so far
    run_result wait();

private:
    temp_dir streams_;
    int pid_ = -1;
    bool one_stream_ = false;
    bool reaped_ = false;
    int status_ = 0;
};

// Runs `program` with `args` in `dir`, with no standard input, and waits for it.
run_result run(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
               const run_options& options = {});

// Runs the built fetchlist.
run_result run_fetchlist(const std::string& dir, const std::vector<std::string>& args,
                         const run_options& options = {});

// A pipe that nobody reads, for a program's standard output: once it is full,
// each message waits for room.
class unread_pipe {
public:
    unread_pipe();
    ~unread_pipe();
    unread_pipe(const unread_pipe&) = delete;
    unread_pipe& operator=(const unread_pipe&) = delete;
    int write_end() const { return ends_[1]; }
    void close_write_end();  // once the program holds it
    bool full() const;

private:
    int ends_[2] = {-1, -1};
};

// Reads the descriptor `fd` until its end, then closes it.
std::string read_to_end(int fd);

// A list of `count` entries that are all refused, so that no downloader starts.
std::string refused_entries(int count);

// Where a run over refused_entries stopped, and how far it got, as its stop
// line says: "fetchlist: [after ]line N (idN): STOPPED_BY; D done, F failed, L left".
struct refused_stop {
    bool after = false;
    std::size_t line = 0, id = 0, done = 0, failed = 0, left = 0;
};
bool parse_refused_stop(const std::string& text, const std::string& stopped_by, refused_stop& stop);

// Whether the process `pid` is asleep, waiting for something.
bool sleeping(int pid);

// Whether any process is left in the process group `group`.
bool group_alive(int group);

// The live processes in the process group `group`, and their command lines.
struct group_member {
    int pid = 0;
    std::string command;
};
std::vector<group_member> group_processes(int group);

// The command lines of the live processes in the process group `group`.
std::vector<std::string> group_members(int group);

// Copies the built fetchlist into `dir`, for runs that cannot reach the build tree.
std::string copy_fetchlist(const std::string& dir);

// Checks `ready` every few milliseconds until it holds; false after half a minute.
bool wait_until(const std::function<bool()>& ready);

// Waits until the fake downloader that logs in `dir` is waiting for a signal;
// false, and a failure that says why, at once when it refused its arguments.
bool fake_wget_waiting(const std::string& dir);

// Puts the fake downloader into `dir` as its "wget".
void install_fake_wget(const std::string& dir);

struct call {
    int pid = 0;
    std::string cwd;
    std::vector<std::string> argv;
};

// The fake downloader's calls logged in `dir`, in order.
std::vector<call> read_calls(const std::string& dir);

// The names of a folder's entries in the order the system lists them.
std::vector<std::string> listing(const std::string& dir);

// Makes an empty file in `dir`, named `stem`, a number and ".txt", that the
// system lists before the entry `other`, and returns its name.
std::string listed_before(const std::string& dir, const std::string& other, const std::string& stem);

// The lines of `text`, split at LF.
std::vector<std::string> lines(const std::string& text);

// `size` bytes that `seed` picks.
std::string random_bytes(std::size_t size, unsigned seed);

// Waits until the file at `path` holds at least `size` bytes; false after half a minute.
bool wait_for_size(const std::string& path, std::uintmax_t size);

// The file's modification time, in nanoseconds.
long long modified(const std::string& path);

bool is_prefix(const std::string& part, const std::string& whole);

// Standard error up to the line that counts the failed downloads, without the
// report of them after it.
std::string until_count(const std::string& err);

}  // namespace test
