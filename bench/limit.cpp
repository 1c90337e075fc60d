// The least a batch runner can do: read the list, and for each line start the
// downloader with the same four arguments and wait for it. Nothing else.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string list = argv[1];
    const std::string program = argv[2];
    const std::string folder = list.substr(0, list.rfind(".txt"));
    std::FILE* file = std::fopen(list.c_str(), "r");
    if (file == nullptr) return 2;
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t size = 0;
    while ((size = getline(&line, &capacity, file)) >= 0) {
        std::string_view text(line, static_cast<std::size_t>(size));
        if (text.ends_with('\n')) text.remove_suffix(1);
        const std::string url(text.substr(text.rfind('\t') + 1));
        const std::string output = "--output-document=" + folder + "/" + url.substr(url.rfind('/') + 1);
        char continue_arg[] = "--continue";
        char tries_arg[] = "--tries=0";
        char* args[] = {
            const_cast<char*>(program.c_str()), continue_arg, tries_arg, const_cast<char*>(url.c_str()),
            const_cast<char*>(output.c_str()),  nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) != 0) return 1;
        int status = 0;
        waitpid(pid, &status, 0);
    }
    std::free(line);
    std::fclose(file);
    return 0;
}
