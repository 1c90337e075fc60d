#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_wget.hpp"

namespace test {

temp_dir::temp_dir(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
    path_ = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    // Folders that a test made unreadable are opened up again first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void make_directory(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + path + ": " + strerror(errno));
}

void default_stop_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
}

void apply_environment(const run_options& options) {
    for (const auto& [name, value] : options.env) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
}

started::started(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                 const run_options& options)
    : streams_("fetchlist-streams"), one_stream_(options.one_stream) {
    const std::string out_path = streams_ / "out";
    const std::string err_path = streams_ / "err";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    uid_t uid = 0;
    gid_t gid = 0;
    if (options.unprivileged && geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) throw std::runtime_error("no user \"nobody\"");
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork: " + std::string(strerror(errno)));
    if (pid_ == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out =
            options.out_fd >= 0 ? options.out_fd : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = one_stream_           ? out
                        : options.err_fd >= 0 ? options.err_fd
                                              : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        // Only the three standard streams, as a shell starts a program.
        close_range(3, ~0U, 0);
        for (const int fd : options.closed) close(fd);
        if (options.address_space != 0) {
            const rlimit limit{options.address_space, options.address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        if (options.own_group && setpgid(0, 0) != 0) _exit(126);
        default_stop_signals();
        for (const int signal : options.ignored_signals) std::signal(signal, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : options.blocked_signals) sigaddset(&blocked, signal);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
        apply_environment(options);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (options.own_group) setpgid(pid_, pid_);  // also here, so that it holds before fork returns
}

started::~started() {
    if (reaped_ || pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool started::ended() {
    if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

std::string started::out_so_far() const { return read_file(streams_ / "out"); }

run_result started::wait() {
    while (!reaped_) {
        if (waitpid(pid_, &status_, 0) == pid_)
            reaped_ = true;
        else if (errno != EINTR)
            throw std::runtime_error("waitpid: " + std::string(strerror(errno)));
    }
    const int status = status_;
    run_result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = read_file(streams_ / "out");
    if (one_stream_)
        result.combined = result.out;
    else
        result.err = read_file(streams_ / "err");
    return result;
}

run_result run(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
               const run_options& options) {
    return started(program, args, dir, options).wait();
}

run_result run_fetchlist(const std::string& dir, const std::vector<std::string>& args,
                         const run_options& options) {
    return run(FETCHLIST_PATH, args, dir, options);
}

unsigned long address_space_limit(unsigned long bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    return 0;
#else
    return bytes;
#endif
}

pseudo_terminal::pseudo_terminal() {
    controller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller_ < 0 || grantpt(controller_) != 0 || unlockpt(controller_) != 0)
        throw std::runtime_error("posix_openpt: " + std::string(strerror(errno)));
    terminal_ = open(ptsname(controller_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) throw std::runtime_error("open pts: " + std::string(strerror(errno)));
}

pseudo_terminal::~pseudo_terminal() {
    close_terminal();
    close(controller_);
}

void pseudo_terminal::close_terminal() {
    if (terminal_ >= 0) close(terminal_);
    terminal_ = -1;
}

const std::string& pseudo_terminal::shown() {
    char buffer[4096];
    pollfd ready{controller_, POLLIN, 0};
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
        const ssize_t got = read(controller_, buffer, sizeof buffer);
        if (got <= 0) break;
        shown_.append(buffer, static_cast<std::size_t>(got));
    }
    return shown_;
}

bool sleeping(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.compare(paren + 1, 3, " S ") == 0;
}

unread_pipe::unread_pipe() {
    if (pipe2(ends_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2: " + std::string(strerror(errno)));
}

unread_pipe::~unread_pipe() {
    for (const int fd : ends_)
        if (fd >= 0) close(fd);
}

void unread_pipe::close_write_end() {
    close(ends_[1]);
    ends_[1] = -1;
}

bool unread_pipe::full() const {
    int queued = 0;
    const int size = fcntl(ends_[0], F_GETPIPE_SZ);
    return ioctl(ends_[0], FIONREAD, &queued) == 0 && size > 0 && queued > size - 4096;
}

std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

std::string refused_entries(int count) {
    std::string list;
    for (int i = 1; i <= count; ++i) list += "id" + std::to_string(i) + "\t-refused\n";
    return list;
}

bool parse_refused_stop(const std::string& text, const std::string& stopped_by, refused_stop& stop) {
    std::string rest = text;
    const auto take = [&](const std::string& part) {
        if (!rest.starts_with(part)) return false;
        rest.erase(0, part.size());
        return true;
    };
    if (!take("fetchlist: ")) return false;
    stop.after = take("after ");
    int used = 0;
    if (std::sscanf(rest.c_str(), "line %zu (id%zu): %n", &stop.line, &stop.id, &used) != 2 || used == 0)
        return false;
    rest.erase(0, static_cast<std::size_t>(used));
    if (!take(stopped_by + "; ")) return false;
    used = 0;
    return std::sscanf(rest.c_str(), "%zu done, %zu failed, %zu left%n", &stop.done, &stop.failed, &stop.left,
                       &used) == 3 &&
           static_cast<std::size_t>(used) == rest.size();
}

bool group_alive(int group) { return kill(-group, 0) == 0 || errno != ESRCH; }

std::vector<group_member> group_processes(int group) {
    std::vector<group_member> members;
    for (const std::string& pid : listing("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // The fields after the command's closing parenthesis: state, parent, process group.
        const std::string stat = read_file("/proc/" + pid + "/stat");
        const std::size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream fields(stat.substr(paren + 1));
        std::string state;
        int parent = 0;
        int process_group = 0;
        if (fields >> state >> parent >> process_group && process_group == group && state != "Z") {
            std::string command = read_file("/proc/" + pid + "/cmdline");
            for (char& c : command)
                if (c == '\0') c = ' ';
            members.push_back({std::stoi(pid), command});
        }
    }
    return members;
}

std::vector<std::string> group_members(int group) {
    std::vector<std::string> commands;
    for (group_member& member : group_processes(group)) commands.push_back(std::move(member.command));
    return commands;
}

std::string copy_fetchlist(const std::string& dir) {
    std::string target = dir + "/fetchlist";
    std::filesystem::copy_file(FETCHLIST_PATH, target, std::filesystem::copy_options::overwrite_existing);
    chmod(target.c_str(), 0755);
    return target;
}

bool wait_until(const std::function<bool()>& ready) {
    for (int i = 0; i < 3000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool fake_wget_waiting(const std::string& dir) {
    std::string log;
    const bool logged = wait_until([&] {
        log = read_file(dir + "/calls.log");
        return log.find("waiting\n") != std::string::npos ||
               log.find(fake_wget::refused_note) != std::string::npos;
    });
    const std::size_t refused = log.find(fake_wget::refused_note);
    if (refused != std::string::npos) {
        ADD_FAILURE() << "the fake downloader was given arguments that it does not expect, and ended: "
                      << log.substr(refused, log.find('\n', refused) - refused);
        return false;
    }
    return logged;
}

void install_fake_wget(const std::string& dir) {
    const std::string target = dir + "/wget";
    if (symlink(FAKE_WGET_PATH, target.c_str()) != 0)
        throw std::runtime_error("symlink " + target + ": " + strerror(errno));
}

namespace {

// Reads "NAME LEN:BYTES\n" at `at`.
std::string read_field(const std::string& log, std::size_t& at, const std::string& name) {
    if (log.compare(at, name.size() + 1, name + " ") != 0)
        throw std::runtime_error("bad call log at " + name);
    at += name.size() + 1;
    const std::size_t colon = log.find(':', at);
    const std::size_t size = std::stoul(log.substr(at, colon - at));
    std::string value = log.substr(colon + 1, size);
    at = colon + 1 + size + 1;
    return value;
}

}  // namespace

std::vector<call> read_calls(const std::string& dir) {
    const std::string log = read_file(dir + "/calls.log");
    std::vector<call> calls;
    std::size_t at = 0;
    while (at < log.size()) {
        if (log.compare(at, 5, "call ") != 0) {  // a note such as "waiting" or "signal N"
            at = log.find('\n', at) + 1;
            continue;
        }
        call c;
        const std::size_t end_of_line = log.find('\n', at);
        c.pid = std::stoi(log.substr(at + 5, end_of_line - at - 5));
        at = end_of_line + 1;
        c.cwd = read_field(log, at, "cwd");
        while (log.compare(at, 4, "arg ") == 0) c.argv.push_back(read_field(log, at, "arg"));
        at = log.find('\n', at) + 1;  // "end"
        calls.push_back(std::move(c));
    }
    return calls;
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        if (lf == std::string::npos) {
            result.push_back(text.substr(at));
            break;
        }
        result.push_back(text.substr(at, lf - at));
        at = lf + 1;
    }
    return result;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

bool wait_for_size(const std::string& path, std::uintmax_t size) {
    return wait_until([&] {
        std::error_code ignored;
        return std::filesystem::file_size(path, ignored) >= size && !ignored;
    });
}

long long modified(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
}

bool is_prefix(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

std::string listed_before(const std::string& dir, const std::string& other, const std::string& stem) {
    for (int i = 0;; ++i) {
        if (i == 100) throw std::runtime_error("no name is listed before " + other);
        std::string name = stem + std::to_string(i) + ".txt";
        write_file(dir + "/" + name, "");
        // Some file systems list entries in the order they were made: there
        // `other`, made again now, goes after this name.
        if (i == 50) {
            const std::string content = read_file(dir + "/" + other);
            std::remove((dir + "/" + other).c_str());
            write_file(dir + "/" + other, content);
        }
        for (const std::string& entry : listing(dir)) {
            if (entry == name) return name;
            if (entry == other) break;
        }
        std::remove((dir + "/" + name).c_str());
    }
}

std::string until_count(const std::string& err) {
    const std::size_t count = err.find(" downloads failed");
    if (count == std::string::npos) return err;
    const std::size_t end = err.find('\n', count);
    return err.substr(0, end == std::string::npos ? err.size() : end + 1);
}

}  // namespace test
