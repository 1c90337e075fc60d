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
    temp_dir prefix_{"fetchlist-nginx"};
    int port_ = 0;
    int pid_ = -1;
};

// The environment for a real downloader: no proxy, and no user settings.
run_options downloader_environment(const temp_dir& home);

}  // namespace test
