// nginx serving a folder on a free loopback port, for as long as the object lives.
#pragma once

#include <string>

#include "test_support.hpp"

namespace test {

class http_server {
public:
    // `extra` is placed inside the server block of the configuration.
    explicit http_server(const std::string& extra = "");
    ~http_server();
    http_server(const http_server&) = delete;
    http_server& operator=(const http_server&) = delete;

    // Stops the server, dropping its connections, and starts it again on the same port.
    void stop();
    void start();

    // The folder that the server serves as "/".
    std::string root() const { return prefix_ / "www"; }
    std::string url(const std::string& path) const;

private:
    void configure(const std::string& extra);
    // Starts nginx and waits until it serves; false if it exits first, its error log saying why.
    bool launch();

    temp_dir prefix_{"fetchlist-nginx"};
    int port_ = 0;
    int pid_ = -1;
};

// A loopback port that no server answers, for as long as the object lives, and
// that no other test can take meanwhile. Bound but not listening, it refuses
// connections; silent, it listens, so the system accepts them, and it never
// sends a byte, as a stalled server does.
class unanswered_port {
public:
    enum mode { refusing, silent };
    explicit unanswered_port(mode how);
    ~unanswered_port();
    unanswered_port(const unanswered_port&) = delete;
    unanswered_port& operator=(const unanswered_port&) = delete;

    std::string url(const std::string& path) const;

private:
    int socket_ = -1;
    int port_ = 0;
};

// The environment for a real downloader: no proxy, and no user settings.
run_options downloader_environment(const temp_dir& home);

}  // namespace test
