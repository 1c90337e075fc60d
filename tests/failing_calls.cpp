// Loaded into the program under test with LD_PRELOAD: makes the system call
// that FETCHLIST_TEST_FAILING names fail with EINVAL, in the program itself
// (FETCHLIST_TEST_FAILING_IN unset or "program") or only in the children that
// it starts ("child"), which are told apart by their process id.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

namespace {

const pid_t program = getpid();

bool failing(const char* call) {
    const char* const name = std::getenv("FETCHLIST_TEST_FAILING");
    if (name == nullptr || std::strcmp(name, call) != 0) return false;
    const char* const in = std::getenv("FETCHLIST_TEST_FAILING_IN");
    const bool in_child = in != nullptr && std::strcmp(in, "child") == 0;
    return in_child == (getpid() != program);
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Under names of their own, so that these definitions need not repeat the
// system's own names of the parameters; aliased below.
extern "C" int failing_sigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
    if (failing("sigaction")) {
        errno = EINVAL;
        return -1;
    }
    using function = int (*)(int, const struct sigaction*, struct sigaction*);
    static const auto real = next<function>("sigaction");
    return real(signal, action, previous);
}

extern "C" int failing_pthread_sigmask(int how, const sigset_t* set, sigset_t* previous) {
    if (failing("pthread_sigmask")) return EINVAL;
    using function = int (*)(int, const sigset_t*, sigset_t*);
    static const auto real = next<function>("pthread_sigmask");
    return real(how, set, previous);
}

extern "C" int failing_sigprocmask(int how, const sigset_t* set, sigset_t* previous) {
    if (failing("sigprocmask")) {
        errno = EINVAL;
        return -1;
    }
    using function = int (*)(int, const sigset_t*, sigset_t*);
    static const auto real = next<function>("sigprocmask");
    return real(how, set, previous);
}

extern "C" int sigaction(int /*signal*/, const struct sigaction* /*action*/, struct sigaction* /*previous*/)
    __attribute__((alias("failing_sigaction")));
extern "C" int pthread_sigmask(int /*how*/, const sigset_t* /*set*/, sigset_t* /*previous*/) noexcept
    __attribute__((alias("failing_pthread_sigmask")));
extern "C" int sigprocmask(int /*how*/, const sigset_t* /*set*/, sigset_t* /*previous*/) noexcept
    __attribute__((alias("failing_sigprocmask")));
