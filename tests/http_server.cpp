#include "http_server.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no free port: " + std::string(strerror(errno)));
    close(s);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

}  // namespace

http_server::http_server(const std::string& extra) {
    if (std::string(NGINX_PATH).empty())
        throw std::runtime_error("nginx was not found when the tests were configured; install nginx-light");
    make_directory(root());
    make_directory(prefix_ / "tmp");
    // Another test may take the free port before nginx binds it; then another port will do.
    for (int attempt = 1;; ++attempt) {
        port_ = free_port();
        configure(extra);
        write_file(prefix_ / "error.log", "");
        if (launch()) return;
        const std::string log = read_file(prefix_ / "error.log");
        if (attempt == 5 || log.find("Address already in use") == std::string::npos)
            throw std::runtime_error("nginx did not start: " + log);
    }
}

void http_server::configure(const std::string& extra) {
    const std::string& p = prefix_.path();
    write_file(prefix_ / "nginx.conf",
               "daemon off;\nmaster_process off;\nworker_processes 1;\n"
               "pid " +
                   p + "/nginx.pid;\nerror_log " + p +
                   "/error.log;\n"
                   "events { worker_connections 64; }\n"
                   "http {\n  access_log off;\n"
                   "  client_body_temp_path " +
                   p + "/tmp/body;\n  proxy_temp_path " + p +
                   "/tmp/proxy;\n"
                   "  fastcgi_temp_path " +
                   p + "/tmp/fastcgi;\n  uwsgi_temp_path " + p +
                   "/tmp/uwsgi;\n"
                   "  scgi_temp_path " +
                   p +
                   "/tmp/scgi;\n"
                   "  server {\n    listen 127.0.0.1:" +
                   std::to_string(port_) + ";\n    root " + root() + ";\n" + extra + "\n  }\n}\n");
}

void http_server::start() {
    if (!launch()) throw std::runtime_error("nginx did not start: " + read_file(prefix_ / "error.log"));
}

bool http_server::launch() {
    const std::string& p = prefix_.path();
    pid_ = fork();
    if (pid_ == 0) {
        execl(NGINX_PATH, NGINX_PATH, "-e", (p + "/error.log").c_str(), "-p", p.c_str(), "-c",
              (p + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // nginx writes its pid once it listens; until then, whoever answers on the
    // port may be another test's server.
    const std::string written = std::to_string(pid_) + "\n";
    for (int i = 0; i < 1000; ++i) {
        if (read_file(prefix_ / "nginx.pid") == written && accepts(port_)) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("nginx did not listen on port " + std::to_string(port_));
}

http_server::~http_server() { stop(); }

void http_server::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string http_server::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

unanswered_port::unanswered_port(mode how) {
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        (how == silent && listen(socket_, 64) != 0)) {
        const std::string error = strerror(errno);
        if (socket_ >= 0) close(socket_);
        throw std::runtime_error("no free port: " + error);
    }
    port_ = ntohs(address.sin_port);
}

unanswered_port::~unanswered_port() { close(socket_); }

std::string unanswered_port::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

run_options downloader_environment(const temp_dir& home) {
    write_file(home / "wgetrc", "");
    run_options options;
    options.env = {{"HOME", home.path()}, {"WGETRC", home / "wgetrc"}, {"http_proxy", ""}, {"HTTP_PROXY", ""},
                   {"https_proxy", ""},   {"HTTPS_PROXY", ""},         {"no_proxy", ""}};
    return options;
}

}  // namespace test
