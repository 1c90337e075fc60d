#include "platform.hpp"

#include "line_start.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

// A character of the locale's encoding, as mbrtowc gives it, is its Unicode code point.
#ifndef __STDC_ISO_10646__
#error "the case of names needs wchar_t to hold Unicode code points"
#endif

namespace platform {

const char* const downloader_name = "wget";
const char* const path_separators = "/";
const char shown_separator = '/';
const std::size_t longest_downloader_path = std::numeric_limits<std::size_t>::max();
const bool windows_name_rules = false;
const bool ctrl_z_ends_text = false;
const bool slash_options = false;
// PATH_MAX counts the NUL at the end.
const std::size_t longest_program_path = PATH_MAX - 1;
const char* const downloader_hint = "put one there with: ln -s \"$(command -v wget)\" wget";

namespace {

std::system_error system_error(int error, const std::string& what) {
    return std::system_error(error, std::generic_category(), what);
}

}  // namespace

// ---- Start-up

void prevent_error_dialogs() {}

int open_closed_standard_streams() {
    int output_error = 0;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) output_error = EBADF;
        // It takes the lowest free descriptor, this one, as those below it are open.
        if (open("/dev/null", O_RDWR) < 0) throw system_error(errno, "/dev/null");
    }
    return output_error;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

std::string current_directory() {
    std::string buffer(256, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) throw system_error(errno, "getcwd");
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::string describe_error(int code, std::string_view /*subject*/) {
    return std::generic_category().message(code);
}

// ---- Files and folders

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::vector<std::string> directory_entries(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) throw system_error(errno, path);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    closedir(dir);
    if (error != 0) throw system_error(error, path);
    return names;
}

std::FILE* open_for_reading(const std::string& path, bool wait_for_writer) {
    // Never waiting in open itself, so that a FIFO's writer can be waited for
    // with the descriptor that is then read: a writer that came and went while
    // the file was looked at has left its lines in it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw system_error(errno, path);
    struct stat info {};
    int error = 0;
    if (fstat(fd, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    std::FILE* file = error == 0 ? fdopen(fd, "r") : nullptr;
    if (file == nullptr) {
        if (error == 0) error = errno;
        close(fd);
        throw system_error(error, path);
    }
    if (wait_for_writer) {
        try {
            platform::wait_for_writer(file);
        } catch (const std::system_error& e) {
            (void)std::fclose(file);
            throw system_error(e.code().value(), path);
        }
    }
    return file;
}

void wait_for_writer(std::FILE* file) {
    const int fd = fileno(file);
    struct stat info {};
    if (fstat(fd, &info) != 0) throw system_error(errno, "fstat");
    // A FIFO without a writer reads as ended; one that had a writer hangs up.
    pollfd ready{fd, POLLIN, 0};
    while (S_ISFIFO(info.st_mode) && poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) throw system_error(errno, "poll");
    }
    // Reads wait for what a writer has not written yet.
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw system_error(errno, "fcntl");
}

std::size_t read_some(std::FILE* file, char* buffer, std::size_t size) {
    const int fd = fileno(file);
    if (fd < 0) {  // a stream in memory, which has no descriptor
        const std::size_t got = std::fread(buffer, 1, size, file);
        if (got == 0 && std::ferror(file)) throw system_error(errno, "read");
        return got;
    }
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw system_error(errno, "read");
    }
}

std::size_t read_at(std::FILE* file, char* buffer, std::size_t size, std::uint64_t offset) {
    const int fd = fileno(file);
    if (fd < 0) {  // a stream in memory: no other read is under way
        const long at = std::ftell(file);
        if (at < 0 || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0)
            throw system_error(errno, "fseek");
        const std::size_t got = std::fread(buffer, 1, size, file);
        const int error = got == 0 && std::ferror(file) ? errno : 0;
        if (std::fseek(file, at, SEEK_SET) != 0) throw system_error(errno, "fseek");
        if (error != 0) throw system_error(error, "read");
        return got;
    }
    for (;;) {
        const ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw system_error(errno, "pread");
    }
}

std::uint64_t file_size(std::FILE* file) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) throw system_error(errno, "fstat");
    return static_cast<std::uint64_t>(info.st_size);
}

bool is_regular_file(std::FILE* file) {
    struct stat info {};
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_standard_output(const std::string& path) {
    struct stat file {};
    struct stat stream {};
    return stat(path.c_str(), &file) == 0 && !S_ISCHR(file.st_mode) && fstat(STDOUT_FILENO, &stream) == 0 &&
           same_file(stream, file);
}

std::string_view own_output_stream(std::FILE* file) {
    struct stat list {};
    if (fstat(fileno(file), &list) != 0 || S_ISCHR(list.st_mode)) return "";
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        if (fstat(fd, &stream) == 0 && same_file(stream, list))
            return fd == STDOUT_FILENO ? "standard output" : "standard error";
    }
    return "";
}

namespace {

path_kind kind_of(int status, const struct stat& info) {
    // A link that loops, or a path through a file, leads nowhere too.
    if (status != 0)
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? path_kind::nothing
                                                                     : path_kind::unknown;
    if (S_ISDIR(info.st_mode)) return path_kind::folder;
    if (S_ISLNK(info.st_mode)) return path_kind::link;
    if (S_ISREG(info.st_mode)) return path_kind::file;
    if (S_ISFIFO(info.st_mode)) return path_kind::fifo;
    return S_ISSOCK(info.st_mode) ? path_kind::socket : path_kind::device;
}

}  // namespace

path_state look_at(const std::string& path) {
    struct stat info {};
    path_state state;
    state.leads_to = kind_of(stat(path.c_str(), &info), info);
    state.itself = kind_of(lstat(path.c_str(), &info), info);
    state.foreign_link = state.itself == path_kind::link && info.st_uid != 0 && info.st_uid != geteuid();
    return state;
}

void create_directories(const std::string& path) {
    // Each folder above the last is made in turn; one that is there already is fine.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (path[slash - 1] == '/') continue;
        const std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) throw system_error(errno, path);
    }
    if (mkdir(path.c_str(), 0777) == 0) return;
    const int error = errno;
    if (error == EEXIST && look_at(path).leads_to == path_kind::folder) return;
    throw system_error(error, path);
}

std::string device_named(const std::string& /*path*/) { return ""; }

std::string full_path(const std::string& path) { return path; }

std::string long_name_of(const std::string& /*folder*/, std::string_view /*filename*/) { return ""; }

// ---- The hold on the output folder

namespace {

// The output folder's descriptor once it is held; children inherit it, so that
// the hold lasts until the last of them has ended, even when this program is
// killed.
int held_folder_fd = -1;

// The name of the network file system that the open file `fd` is on, or
// nullptr. Linux takes flock on a folder there for a lock of this machine
// alone, which a run on another machine does not see.
const char* network_file_system(int fd) {
    struct statfs info {};
    if (fstatfs(fd, &info) != 0) return nullptr;
    const struct {
        unsigned long magic;
        const char* name;
    } network[] = {
        {0x6969, "NFS"},      {0x517B, "SMB"},     {0xFF534D42, "CIFS"}, {0xFE534D42, "SMB"},
        {0x00C36400, "Ceph"}, {0x5346414F, "AFS"}, {0x01021997, "9P"},
    };
    for (const auto& known : network)
        if (static_cast<unsigned long>(info.f_type) == known.magic) return known.name;
    return nullptr;
}

}  // namespace

folder_hold hold_folder(const std::string& path) {
    if (held_folder_fd >= 0) {
        struct stat held {};
        struct stat now {};
        if (fstat(held_folder_fd, &held) == 0 && stat(path.c_str(), &now) == 0 && same_file(held, now))
            return {};
    }
    // Opened for reading, as flock cannot lock a descriptor opened with O_PATH.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {hold_result::cannot_hold, errno};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return {hold_result::held_elsewhere, 0};
        return {hold_result::cannot_hold, error};
    }
    if (held_folder_fd >= 0) close(held_folder_fd);
    held_folder_fd = fd;
    folder_hold hold;
    if (const char* name = network_file_system(fd)) hold.only_here = name;
    return hold;
}

// ---- Text

namespace {

// A converter between two encodings, kept for the run.
class converter {
public:
    converter(const std::string& to, const std::string& from)
        : handle_(iconv_open(to.c_str(), from.c_str())) {}
    ~converter() {
        if (handle_ != invalid()) iconv_close(handle_);
    }
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;

    // Converts all of `text`; false on an invalid or incomplete sequence, leaving `text` as it was.
    // The converted text is measured first, so that a field of megabytes
    // costs no more than itself and its conversion.
    bool convert(std::string& text) const {
        std::size_t size = 0;
        if (!run(text, nullptr, size)) return false;
        std::string out(size, '\0');
        if (!run(text, out.data(), size)) return false;
        text = std::move(out);
        return true;
    }

private:
    // Converts `text` into `out`, which has room for `size` bytes; with `out`
    // null, into a scratch buffer, only to set `size` to what the whole takes.
    bool run(std::string& text, char* out, std::size_t& size) const {
        if (handle_ == invalid()) return false;
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        char scratch[4096];
        char* in_ptr = text.data();
        std::size_t in_left = text.size();
        std::size_t measured = 0;
        char* out_ptr = out != nullptr ? out : scratch;
        std::size_t out_left = out != nullptr ? size : sizeof scratch;
        // Then the end of the text: an encoding may hold back a character that
        // could combine with the next one (ê in BIG5-HKSCS) until it is told.
        for (bool ended = false; !ended;) {
            char** const in = in_left > 0 ? &in_ptr : nullptr;
            ended = in == nullptr;
            const bool done =
                iconv(handle_, in, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1);
            if (!done && (errno != E2BIG || out != nullptr)) return false;
            if (!done) ended = false;
            if (out == nullptr) {
                measured += sizeof scratch - out_left;
                out_ptr = scratch;
                out_left = sizeof scratch;
            }
        }
        if (out == nullptr) size = measured;
        return true;
    }

    // iconv_open's failure value, as the C interface defines it.
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }  // NOLINT(performance-no-int-to-ptr)
    iconv_t handle_;
};

// The encoding of the locale that set_up_locale chose.
text_encoding locale_encoding() {
    std::string name = nl_langinfo(CODESET);
    // The plain C locale names ASCII; it is read as UTF-8, as most current tools do.
    const bool utf8 = name == "UTF-8" || name == "utf8" || name == "ANSI_X3.4-1968";
    if (utf8) name = "UTF-8";
    return {name, utf8};
}

// The locale's text, for what terminals show and where text is cut between
// characters; none before set_up_locale, when the C locale's text is read as UTF-8.
std::unique_ptr<text_decoder> locale_text;

bool locale_is_utf8() { return !locale_text || locale_text->encoding().utf8; }

// The size of the longest start of native `text` that ends between
// characters and holds at most `characters` characters and at most `bytes`
// bytes, but for a first character longer than that.
std::size_t native_prefix(std::string_view text, std::size_t characters, std::size_t bytes) {
    std::mbstate_t state{};
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < characters && at < text.size(); ++taken) {
        std::size_t size = std::mbrlen(text.data() + at, text.size() - at, &state);
        // Bytes that are no character of the encoding go one at a time.
        if (size == 0 || size > text.size() - at) {
            state = {};
            size = 1;
        }
        if (at + size > bytes && at > 0) break;
        at += size;
    }
    return at;
}

}  // namespace

namespace {

// Where the plain C locale's towupper, which knows ASCII alone, would
// upper-case names that are read as UTF-8: the case of C.UTF-8. Every other
// locale's has Unicode's. nullptr elsewhere, and where the system lacks C.UTF-8.
locale_t unicode_case() {
    static const locale_t unicode = std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0
                                        ? newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)
                                        : nullptr;
    return unicode;
}

// `name` with each character upper-cased, or lower-cased, read in the
// locale's encoding (as UTF-8 in the C locale, as lists are), and written in
// it too, or as a `key` (see upper_case_name). Bytes that are no character,
// and characters that the encoding cannot hold in the other case, stay as
// they are.
std::string changed_case(std::string_view name, bool upper, bool key) {
    const bool utf8 = locale_is_utf8();
    const locale_t unicode = unicode_case();
    std::string changed;
    std::mbstate_t in{};
    for (std::size_t at = 0; at < name.size();) {
        std::size_t size = 0;
        char32_t c = not_a_character;
        if (utf8) {
            c = decode_utf8(name.substr(at), size);
        } else {
            wchar_t wide = 0;
            size = std::mbrtowc(&wide, name.data() + at, name.size() - at, &in);
            if (size == 0 || size > name.size() - at) {
                in = {};
                size = 1;
            } else {
                c = static_cast<char32_t>(wide);
            }
        }
        const std::string_view bytes = name.substr(at, size);
        at += size;
        if (c == not_a_character) {
            changed.append(bytes);
            continue;
        }
        const auto wide = static_cast<wint_t>(c);
        if (unicode != nullptr)
            c = static_cast<char32_t>(upper ? towupper_l(wide, unicode) : towlower_l(wide, unicode));
        else
            c = static_cast<char32_t>(upper ? std::towupper(wide) : std::towlower(wide));
        // İ, whose lower case is i, and which tr_TR makes of i, meets I.
        if (key && c == U'\u0130') c = U'I';
        if (key || utf8) {
            append_utf8(changed, c);
            continue;
        }
        char out[MB_LEN_MAX];
        std::mbstate_t state{};
        const std::size_t written = std::wcrtomb(out, static_cast<wchar_t>(c), &state);
        if (written == static_cast<std::size_t>(-1))
            changed.append(bytes);
        else
            changed.append(out, written);
    }
    return changed;
}

}  // namespace

std::string upper_case_name(std::string_view name) { return changed_case(name, true, true); }

std::string other_case_name(std::string_view name) {
    std::string other = changed_case(name, true, false);
    return other != name ? other : changed_case(name, false, false);
}

void set_up_locale() {
    // A locale that the system does not have leaves the C locale, which is read as UTF-8.
    (void)setlocale(LC_ALL, "");
    locale_text = std::make_unique<text_decoder>(locale_encoding());
}

text_encoding list_encoding() { return locale_encoding(); }

struct text_decoder::converters {
    explicit converters(const std::string& name) : to_utf8("UTF-8", name), to_native(name, "UTF-8") {}
    converter to_utf8;
    converter to_native;
};

text_decoder::text_decoder(text_encoding encoding) : encoding_(std::move(encoding)) {
    if (!encoding_.utf8) converters_ = std::make_unique<converters>(encoding_.name);
}

text_decoder::~text_decoder() = default;

bool text_decoder::to_utf8(std::string& text) const {
    return converters_ ? converters_->to_utf8.convert(text) : is_valid_utf8(text);
}

// Arguments are bytes: a program gets them as they are.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
std::optional<changed_character> text_decoder::changed_in_arguments(std::string_view /*text*/) const {
    return std::nullopt;
}

bool text_decoder::to_native(std::string& text) const {
    // Text that came from the encoding always goes back; on failure it is left as it is.
    return !converters_ || converters_->to_native.convert(text);
}

std::size_t bytes_of_characters(std::string_view text, std::size_t count) {
    if (locale_is_utf8()) return utf8_prefix(text, count);
    return native_prefix(text, count, text.size());
}

// ---- Output

namespace {

// The last downloader was ended from outside, perhaps in the middle of a line,
// and begin_line has not run since: where no look at the byte before tells
// (see needs_line_end), a stop line must then begin with a line end.
volatile std::sig_atomic_t line_may_be_open = 0;

bool at_terminal(int fd) {
    static const bool output = isatty(STDOUT_FILENO) == 1;
    static const bool error = isatty(STDERR_FILENO) == 1;
    return fd == STDOUT_FILENO ? output : fd == STDERR_FILENO && error;
}

// The size of the longest start of native `text`, at most `most` bytes long,
// that ends between characters.
std::size_t whole_characters(std::string_view text, std::size_t most) {
    return locale_is_utf8() ? utf8_cut(text, most) : native_prefix(text, text.size(), most);
}

// Native text as a terminal shows it: escaped as UTF-8, which the locale's own
// encoding is turned into and back. Text that does not decode is escaped as it
// is, which still catches every ASCII control character.
std::string shown_at_terminal(std::string_view text) {
    if (locale_is_utf8()) return escape_controls(text);
    std::string utf8(text);
    if (!locale_text->to_utf8(utf8)) return escape_controls(text);
    std::string shown = escape_controls(utf8);
    locale_text->to_native(shown);
    return shown;
}

// Writes `start`, `text` and `end` in one write where the descriptor takes
// them whole, as a file and a pipe (up to PIPE_BUF) do. Returns 0 or the error.
int write_all(int fd, std::string_view start, std::string_view text, std::string_view end) {
    iovec parts[] = {{const_cast<char*>(start.data()), start.size()},
                     {const_cast<char*>(text.data()), text.size()},
                     {const_cast<char*>(end.data()), end.size()}};
    iovec* part = parts;
    int count = 3;
    while (count > 0) {
        if (part->iov_len == 0) {
            ++part;
            --count;
            continue;
        }
        const ssize_t written = writev(fd, part, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;
        for (auto left = static_cast<std::size_t>(written); left > 0;) {
            const std::size_t taken = std::min(left, part->iov_len);
            part->iov_base = static_cast<char*>(part->iov_base) + taken;
            part->iov_len -= taken;
            left -= taken;
            if (part->iov_len == 0) {
                ++part;
                --count;
            }
        }
    }
    return 0;
}

// Writes a line to a terminal, a piece at a time when it is long, so that a
// line of megabytes is not held again, and several times over, as it is escaped.
int write_shown(int fd, std::string_view text) {
    // Plain ASCII, as the program's own texts are, goes out as it is.
    const auto plain = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x20 && byte < 0x7F) || byte == '\t';
    };
    if (std::all_of(text.begin(), text.end(), plain)) return write_all(fd, "", text, "\n");
    constexpr std::size_t piece = std::size_t{64} * 1024;
    do {
        const std::size_t size = text.size() > piece ? whole_characters(text, piece) : text.size();
        const bool last = size == text.size();
        if (const int error = write_all(fd, "", shown_at_terminal(text.substr(0, size)), last ? "\n" : ""))
            return error;
        text.remove_prefix(size);
    } while (!text.empty());
    return 0;
}

// What is known of a standard stream, to look at the byte before where the
// next line lands: a plain struct, which the stop-signal handler reads.
struct stream_look {
    bool regular = false;  // a regular file
    bool append = false;   // open for appending: lines land at its end
    int reader = -1;       // a descriptor that reads the file: the stream's own, or one of its own, or -1
};
stream_look looks[2];
bool looks_known[2] = {false, false};

// Looks at the stream on `fd` (1 or 2) once: a stream opened only for writing
// (2>file) is read through a descriptor of its own, opened here; where that
// cannot be opened, no look is made.
const stream_look& look_of(int fd) {
    const std::size_t at = fd == STDOUT_FILENO ? 0 : 1;
    stream_look& look = looks[at];
    if (looks_known[at]) return look;
    looks_known[at] = true;
    struct stat info {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags == -1) return look;
    look.regular = true;
    look.append = (flags & O_APPEND) != 0;
    if ((flags & O_ACCMODE) != O_WRONLY)
        look.reader = fd;
    else
        look.reader = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    return look;
}

// Whether the next write to `fd` begins a line, by the byte before where it
// lands: at the end of a file open for appending, and otherwise at the shared
// offset (2<>file writes over the file from its start). Only system calls, so
// that the stop-signal handler can look too, once look_of has run.
line_state line_at(int fd, const stream_look& look) {
    off_t at = -1;
    if (look.append) {
        struct stat info {};
        if (fstat(fd, &info) == 0) at = info.st_size;
    } else {
        at = lseek(fd, 0, SEEK_CUR);
    }
    if (at == 0) return line_state::begun;
    char last = 0;
    if (at < 0 || look.reader < 0 || pread(look.reader, &last, 1, at - 1) != 1) return line_state::unknown;
    return last == '\n' ? line_state::begun : line_state::open;
}

// Whether a line written to `fd` needs a line end before it: into a regular
// file where the byte before it is no line end, whoever wrote it; elsewhere,
// and into a file that gives no look, where `cut_short`, after a downloader
// that was ended from outside.
bool needs_line_end(int fd, const stream_look& look, bool cut_short) {
    return needs_line_end(look.regular ? line_at(fd, look) : line_state::unknown, cut_short);
}

// Standard error at a terminal, opened again as a description of the
// program's own that never waits (O_NONBLOCK), for the writes made once a stop
// is being handled: a terminal says that it takes output while it has a little
// room, which a line may not fit. The description that the shell made, which
// others share, is left as it is. -1 elsewhere.
int stop_terminal = -1;

// Writes `size` bytes, at most PIPE_BUF of them, in one write, only if the
// stream takes them at once, with SIGPIPE ignored meanwhile; otherwise nothing.
// Safe in a signal handler: once a stop is being handled, no write may hold
// it up, nor end the program otherwise than by the stop.
void write_at_once(int fd, const char* text, std::size_t size) {
    if (fd == STDERR_FILENO && stop_terminal >= 0) fd = stop_terminal;
    pollfd out{fd, POLLOUT, 0};
    if (poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) return;
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, &previous) != 0) return;
    (void)!write(fd, text, std::min<std::size_t>(size, PIPE_BUF));
    (void)sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace

std::string_view bytes_in_files(std::string_view line, std::string& /*converted*/) { return line; }

int write_line(std::FILE* stream, std::string_view line) {
    // Output never goes through the stream's buffer, so no buffered bytes can come between.
    const int fd = fileno(stream);
    if (at_terminal(fd)) return write_shown(fd, line);
    return write_all(fd, needs_line_end(fd, look_of(fd), false) ? "\n" : "", line, "\n");
}

void begin_line(std::FILE* stream) {
    if (line_may_be_open == 0) return;
    const int fd = fileno(stream);
    const stream_look& look = look_of(fd);
    // Into a file that can be looked at, the next line looks for itself.
    const bool line_end = at_terminal(fd) || !look.regular || line_at(fd, look) == line_state::unknown;
    line_may_be_open = 0;
    if (line_end) (void)write_all(fd, "", "", "\n");
}

void write_stop_line(std::FILE* stream, std::string_view line) {
    const int fd = fileno(stream);
    const std::string shown = at_terminal(fd) ? shown_at_terminal(line) : std::string(line);
    std::string text = needs_line_end(fd, look_of(fd), line_may_be_open != 0) ? "\n" : "";
    line_may_be_open = 0;
    // Cut to what one write takes whole, between characters.
    const std::size_t room = PIPE_BUF - 1 - text.size();
    text.append(shown, 0, shown.size() > room ? whole_characters(shown, room) : shown.size()).append("\n");
    write_at_once(fd, text.data(), text.size());
}

bool is_terminal(standard_stream stream) {
    return at_terminal(stream == standard_stream::output ? STDOUT_FILENO : STDERR_FILENO);
}

// ---- Arguments of a started program

argument_faults check_argument(std::string_view /*text*/) { return {}; }

namespace {

// Linux passes at most 32 pages per argument, its terminating NUL included.
std::size_t longest_argument_size() {
    static const auto most = static_cast<std::size_t>(32 * sysconf(_SC_PAGESIZE)) - 1;
    return most;
}

}  // namespace

bool fits_one_argument(std::string_view arg) { return arg.size() <= longest_argument_size(); }

std::string longest_argument() { return std::to_string(longest_argument_size()) + " bytes"; }

// ---- Stops

namespace {

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The stop signals that the program handles: those it was not started to
// ignore. While a downloader runs they are blocked and taken by run_process's
// wait; at any other moment the handler ends the program itself, as nothing
// else may be waiting to notice them: the program may be blocked opening a FIFO
// or writing to a full pipe.
sigset_t caught_signals{};

// The line the handler writes, prepared beforehand, as the handler may do
// little more than write it: where the run stands, what stopped it, and how far
// the run got. Plain arrays, so that they outlive every destructor that runs as
// the program ends.
struct text_buffer {
    char text[2048];
    std::size_t size;
};
text_buffer stop_start{};
text_buffer stop_said[std::size(stop_signals)]{};
text_buffer stop_end{};

void assign(text_buffer& buffer, std::string_view text) {
    buffer.size = std::min(text.size(), sizeof buffer.text);
    std::memcpy(buffer.text, text.data(), buffer.size);
}

std::size_t stop_index(int signal) {
    std::size_t i = 0;
    while (i + 1 < std::size(stop_signals) && stop_signals[i] != signal) ++i;
    return i;
}

extern "C" void on_stop_signal(int signal) {
    const text_buffer& said = stop_said[stop_index(signal)];
    char line[1 + sizeof stop_start.text + sizeof said.text + sizeof stop_end.text];
    char* end = line;
    if (needs_line_end(STDERR_FILENO, looks[1], line_may_be_open != 0)) *end++ = '\n';
    const text_buffer* const parts[] = {&stop_start, &said, &stop_end};
    for (const text_buffer* part : parts) {
        std::memcpy(end, part->text, part->size);
        end += part->size;
    }
    // A stream that cannot take the line at once (a full pipe) must not hold up the stop.
    auto size = static_cast<std::size_t>(end - line);
    if (size > PIPE_BUF) {
        size = PIPE_BUF;
        line[size - 1] = '\n';
    }
    write_at_once(STDERR_FILENO, line, size);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Raised again with the handler still in place, the signal would come back here.
    if (sigaction(signal, &action, nullptr) != 0) _exit(128 + signal);
    (void)raise(signal);  // delivered, now with the default action, once the handler returns
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : stop_signals) sigaddset(&set, signal);
    return set;
}

// Keeps `set` blocked while it lives: the stop signals, so that the handler
// never sees a text that is half written; with SIGCHLD, so that run_process
// takes them all in its wait.
class signals_blocked {
public:
    // Throws std::system_error.
    explicit signals_blocked(const sigset_t& set) {
        if (const int error = pthread_sigmask(SIG_BLOCK, &set, &previous_); error != 0)
            throw system_error(error, "pthread_sigmask");
    }
    // Setting the mask that the constructor read cannot fail.
    ~signals_blocked() { (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;
    const sigset_t& previous() const { return previous_; }

private:
    sigset_t previous_;
};

// Returns 0 or the error.
int set_action(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return sigaction(signal, &action, nullptr) == 0 ? 0 : errno;
}

}  // namespace

void catch_stop_signals() {
    // Known before a stop can come, as the handler looks at standard error's file.
    look_of(STDOUT_FILENO);
    look_of(STDERR_FILENO);
    if (at_terminal(STDERR_FILENO) && stop_terminal < 0)
        stop_terminal = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Whoever started the program may have set SIGCHLD to be ignored, which makes
    // the system reap children unasked, so that no wait could see how one ended.
    if (const int error = set_action(SIGCHLD, SIG_DFL); error != 0) throw system_error(error, "sigaction");
    for (std::size_t i = 0; i < std::size(stop_signals); ++i)
        assign(stop_said[i], "stopped by " + describe_signal(stop_signals[i]));
    const sigset_t set = stop_signal_set();
    sigemptyset(&caught_signals);
    for (const int signal : stop_signals) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) != 0) throw system_error(errno, "sigaction");
        // A signal that the program was started to ignore stays ignored, for it and its children.
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        action.sa_flags = SA_RESTART;
        action.sa_mask = set;
        if (sigaction(signal, &action, nullptr) != 0) throw system_error(errno, "sigaction");
        sigaddset(&caught_signals, signal);
    }
    // Acted on whatever the caller blocked.
    if (const int error = pthread_sigmask(SIG_UNBLOCK, &caught_signals, nullptr); error != 0)
        throw system_error(error, "pthread_sigmask");
}

void set_stop_context(std::string_view line_start, std::string_view line_end) {
    const bool terminal = at_terminal(STDERR_FILENO);
    const std::string shown = terminal ? shown_at_terminal(line_start) : std::string();
    const std::string end = std::string(line_end) + "\n";
    const signals_blocked blocked(stop_signal_set());
    assign(stop_start, terminal ? std::string_view(shown) : line_start);
    assign(stop_end, end);
}

int end_by_stop(stop_request request) {
    const int signal = request.id;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    if (set_action(signal, SIG_DFL) == 0 && pthread_sigmask(SIG_UNBLOCK, &set, nullptr) == 0)
        (void)raise(signal);
    return 128 + signal;
}

std::string describe_stop(stop_request request) { return describe_signal(request.id); }

std::string describe_signal(int signal) {
    const char* description = strsignal(signal);
    return "signal " + std::to_string(signal) + (description ? std::string(" (") + description + ")" : "");
}

// ---- Processes

bool lies_with_program(int error) {
    switch (error) {
        case ENOENT:
        case EACCES:
        case EPERM:
        case ENOEXEC:
        case EISDIR:
        case ELOOP:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELIBBAD:
            return true;
        default:
            return false;
    }
}

std::optional<std::string> start_of_missing_program(const std::string& program, int error) {
    if (error != ENOENT) return std::nullopt;
    // Not waiting for a writer, should a FIFO have come in its place.
    const int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // As much as the system reads of a script's first line.
    char start[256];
    ssize_t got = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = pread(fd, start, sizeof start, 0);
    close(fd);
    if (got < 0) return std::nullopt;
    return std::string(start, static_cast<std::size_t>(got));
}

namespace {

// In the child, before execve: the reason it did not start goes to the parent.
[[noreturn]] void child_failed(volatile int* error) {
    *error = errno;
    _exit(127);
}

// The child's side of run_process, between vfork and execve. It shares the
// parent's memory, so it calls only what is safe in a signal handler, and it
// reports an exec failure through `error`. Not inlined, so that its locals lie
// below the frame that the parent goes on with.
[[noreturn, gnu::noinline]] void exec_child(const char* program, char* const* argv, pid_t parent,
                                            const sigset_t& mask, volatile int* error) {
    // The parent's handlers would run on the parent's memory: they go before
    // any signal is let in. The child reports nothing, as it shares the
    // parent's memory: a failure is said as the reason it did not start.
    for (const int signal : stop_signals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) child_failed(error);
        if (current.sa_handler == on_stop_signal && set_action(signal, SIG_DFL) != 0) child_failed(error);
    }
    // The child is killed when the parent dies, however it dies; a parent that
    // died before this took effect is caught by the check after it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(error);
    if (getppid() != parent) _exit(127);
    // A closed terminal sends SIGHUP to the whole group, and wget would take it as
    // "go on alone, logging to wget-log"; this program stops it instead.
    if (set_action(SIGHUP, SIG_IGN) != 0) child_failed(error);
    if (held_folder_fd >= 0) fcntl(held_folder_fd, F_SETFD, 0);
    // sigprocmask, which is safe in a signal handler, as pthread_sigmask is not said to be.
    if (sigprocmask(SIG_SETMASK, &mask, nullptr) != 0) child_failed(error);
    execve(program, argv, environ);
    child_failed(error);
}

// Starts the child with the signal mask `mask`; returns its pid, or -1 with the
// reason in `error`. A function of its own, so that nothing of the caller's
// lives across vfork.
[[gnu::noinline]] pid_t start_child(const char* program, char* const* argv, const sigset_t& mask,
                                    int& error) {
    const pid_t parent = getpid();
    volatile int exec_error = 0;
    // vfork, not posix_spawn, which cannot set a parent-death signal; and not
    // fork, which copies the page tables for every entry.
    const pid_t pid = vfork();
    if (pid == 0) exec_child(program, argv, parent, mask, &exec_error);
    if (pid < 0) {
        error = errno;
        return -1;
    }
    if (exec_error != 0) {
        error = exec_error;
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

// A process as /proc shows it. Its start time tells it from a later one that
// got the same pid.
struct process_seen {
    pid_t pid = 0;
    pid_t parent = 0;
    unsigned long long started = 0;
    bool operator==(const process_seen& other) const { return pid == other.pid && started == other.started; }
};

// Reads /proc/PID/NAME as a C string, cut to fit; false when it cannot be read.
template <std::size_t size>
bool read_proc(pid_t pid, const char* name, char (&text)[size]) {
    const int fd = open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = read(fd, text, size - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    return true;
}

bool read_process(pid_t pid, process_seen& seen) {
    char stat[1024];
    if (!read_proc(pid, "stat", stat)) return false;
    // "PID (COMMAND) STATE PARENT ...", where COMMAND may hold blanks and
    // parentheses; the start time is the 22nd field.
    const char* at = std::strrchr(stat, ')');
    if (at == nullptr || std::strlen(at) < 4) return false;
    char* end = nullptr;
    const long parent = std::strtol(at + 4, &end, 10);
    if (end == at + 4) return false;
    at = end;
    for (int field = 5; field < 22 && at != nullptr; ++field) at = std::strchr(at + 1, ' ');
    if (at == nullptr) return false;
    seen.started = std::strtoull(at, &end, 10);
    seen.pid = pid;
    seen.parent = static_cast<pid_t>(parent);
    return true;
}

// Every process that /proc lists now, into `all`. False when /proc cannot be
// read, or is another pid namespace's, whose pids are not this program's.
bool all_processes(std::vector<process_seen>& all) {
    all.clear();
    char self[32];
    const ssize_t size = readlink("/proc/self", self, sizeof self - 1);
    if (size <= 0 || std::string_view(self, static_cast<std::size_t>(size)) != std::to_string(getpid()))
        return false;
    DIR* const proc = opendir("/proc");
    if (proc == nullptr) return false;
    while (const dirent* entry = readdir(proc)) {
        process_seen seen;
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9' &&
            read_process(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)), seen))
            all.push_back(seen);
    }
    closedir(proc);
    return true;
}

bool among(const std::vector<process_seen>& processes, const process_seen& seen) {
    return std::find(processes.begin(), processes.end(), seen) != processes.end();
}

// The processes that are no part of any download: the children that this
// program had before it started a downloader, which a shell that ran it in its
// own place with exec may leave it (such as the writer of `fetchlist
// <(make-list)`), and what is below them. No entry waits for them, and no stop
// reaches them. One of them that outlives its parent becomes this program's
// child, so the set grows with what is seen below them at each look while any
// is left.
std::vector<process_seen> apart;

// Adds to `apart` what `all` shows below it.
void note_apart(const std::vector<process_seen>& all) {
    for (std::size_t i = 0; i < apart.size(); ++i) {
        for (const process_seen& seen : all) {
            if (seen.parent == apart[i].pid && !among(apart, seen)) apart.push_back(seen);
        }
    }
}

// The processes below this one, but for those apart: the started downloader
// and whatever it started, including what outlived its parent and so became
// this program's child. Exact only while none of them starts or ends a
// process, so it tells whom a stop must reach, never whether the downloader
// has ended.
std::vector<process_seen> processes_below() {
    std::vector<process_seen> all;
    all_processes(all);
    note_apart(all);
    std::vector<process_seen> below;
    std::vector<pid_t> parents{getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const process_seen& seen : all) {
            if (seen.parent != parent || among(apart, seen)) continue;
            below.push_back(seen);
            parents.push_back(seen.pid);
        }
    }
    return below;
}

// Whether every child left is one apart; false when that cannot be told.
bool only_children_apart_left() {
    std::vector<process_seen> all;
    if (!all_processes(all)) return false;
    note_apart(all);
    return std::ranges::all_of(
        all, [](const process_seen& seen) { return seen.parent != getpid() || among(apart, seen); });
}

// Whether the process `pid` ignores `signal`, as a shell's background job
// ignores SIGINT.
bool ignores(pid_t pid, int signal) {
    char status[4096];
    if (!read_proc(pid, "status", status)) return false;
    const char* const ignored = std::strstr(status, "\nSigIgn:");
    return ignored != nullptr && ((std::strtoull(ignored + 8, nullptr, 16) >> (signal - 1)) & 1) != 0;
}

// Sends `signal` to the process `seen` only while it is that process: one that
// its own parent reaped meanwhile may have left its pid to another program. A
// pidfd makes that exact; where there is none (an old kernel, a sandbox that
// refuses it) the check comes just before the signal. The system calls are
// made directly, as glibc 2.36 declares their wrappers without C linkage for
// C++.
void signal_process(const process_seen& seen, int signal) {
    int fd = -1;
#ifdef SYS_pidfd_open
    fd = static_cast<int>(syscall(SYS_pidfd_open, seen.pid, 0));
    if (fd < 0 && errno == ESRCH) return;
#endif
    process_seen now;
    if (read_process(seen.pid, now) && now == seen) {
        // A process that someone stopped could act on it only once continued.
        for (const int sent : {signal, SIGCONT}) {
#ifdef SYS_pidfd_send_signal
            if (fd >= 0) {
                syscall(SYS_pidfd_send_signal, fd, sent, nullptr, 0);
                continue;
            }
#endif
            kill(seen.pid, sent);
        }
    }
    if (fd >= 0) close(fd);
}

// The downloader as the tree of processes that the started program makes. The
// program is a subreaper, so every process of the tree that outlives its
// parent becomes its child: the tree has ended when the started program has
// been reaped and no child is left but those apart.
struct downloader_tree {
    pid_t started = 0;
    siginfo_t started_end{};
    // The first process left running by the started one that ended with a
    // failure after it.
    siginfo_t left_failure{};
    int stop = 0;      // the first stop request
    int requests = 0;  // how many have come
    bool started_reached = false;
    std::vector<process_seen> reached{};  // the other processes that the last request has reached
};

bool failed(const siginfo_t& end) { return end.si_code != CLD_EXITED || end.si_status != 0; }

void note_end(downloader_tree& tree, const siginfo_t& end) {
    // A pid that this program has not reaped yet is never another process's.
    const auto other = std::find_if(apart.begin(), apart.end(),
                                    [&end](const process_seen& seen) { return seen.pid == end.si_pid; });
    if (other != apart.end())
        apart.erase(other);
    else if (tree.started_end.si_pid == 0 && end.si_pid == tree.started)
        tree.started_end = end;
    else if (tree.started_end.si_pid != 0 && tree.left_failure.si_pid == 0 && failed(end))
        tree.left_failure = end;
}

// Reaps every child that has ended. Returns 0 while the downloader has not
// ended, ECHILD once it has, or the error of the wait.
int reap_ended(downloader_tree& tree) {
    for (;;) {
        siginfo_t end{};
        if (waitid(P_ALL, 0, &end, WEXITED | WNOHANG) != 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (end.si_pid == 0) {
            const bool ended = tree.started_end.si_pid != 0 && !apart.empty() && only_children_apart_left();
            return ended ? ECHILD : 0;
        }
        note_end(tree, end);
    }
}

// Passes the stop on to every process of the tree that the latest request has
// not reached yet, all of them as a terminal reaches its foreground job: a
// hang-up as a request to terminate, as wget takes SIGHUP as "go on in the
// background, logging to wget-log", and a request to terminate for one that
// ignores the signal, as a shell's background job ignores SIGINT. A second
// request kills what is left, which may ignore every request.
void stop_tree(downloader_tree& tree) {
    const int passed_on = tree.requests > 1 ? SIGKILL : tree.stop == SIGHUP ? SIGTERM : tree.stop;
    const auto signal_for = [passed_on](pid_t pid) {
        return passed_on != SIGTERM && passed_on != SIGKILL && ignores(pid, passed_on) ? SIGTERM : passed_on;
    };
    // The started program is reached even where /proc cannot be read. Until it is
    // reaped, its pid is no other process's.
    const bool started_running = tree.started_end.si_pid == 0;
    if (!tree.started_reached && started_running) {
        kill(tree.started, signal_for(tree.started));
        kill(tree.started, SIGCONT);
        tree.started_reached = true;
    }
    std::vector<process_seen> reached;
    for (const process_seen& seen : processes_below()) {
        if (seen.pid == tree.started && started_running) continue;
        if (!among(tree.reached, seen)) signal_process(seen, signal_for(seen.pid));
        reached.push_back(seen);
    }
    tree.reached = std::move(reached);
}

process_result result_of(const siginfo_t& end, bool left_behind) {
    if (end.si_code == CLD_EXITED) return {process_result::kind::exited, end.si_status, left_behind};
    return {process_result::kind::killed, end.si_status, left_behind};
}

}  // namespace

process_result run_process(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    static const bool set_up = [] {
        // /proc is read only when there are children to set apart, as there seldom are.
        siginfo_t any{};
        const bool children = waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT) == 0;
        std::vector<process_seen> all;
        if (children && all_processes(all)) {
            for (const process_seen& seen : all) {
                if (seen.parent == getpid()) apart.push_back(seen);
            }
            note_apart(all);
        }
        // Without it, what outlives its parent is not waited for.
        (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
        return true;
    }();
    (void)set_up;

    // Every request to stop and every end of a child is taken in the wait below,
    // in order, so none is lost between the two.
    sigset_t wake = caught_signals;
    sigaddset(&wake, SIGCHLD);
    const signals_blocked blocked(wake);
    // A stop request that came before the downloader starts no downloader.
    const timespec now{0, 0};
    if (const int signal = sigtimedwait(&caught_signals, nullptr, &now); signal > 0)
        return {.how = process_result::kind::interrupted, .stop = {signal}};
    sigset_t child_mask = blocked.previous();
    for (const int signal : stop_signals) sigdelset(&child_mask, signal);
    downloader_tree tree;
    int error = 0;
    tree.started = start_child(program.c_str(), argv.data(), child_mask, error);
    if (tree.started < 0) return {process_result::kind::not_started, error};

    while ((error = reap_ended(tree)) == 0) {
        // A process may start, or become this program's child unannounced when its
        // parent ends: while stopping, the tree is read again every moment.
        if (tree.stop != 0) stop_tree(tree);
        const timespec moment{0, 50'000'000};
        siginfo_t taken{};
        const int signal = tree.stop != 0 ? sigtimedwait(&wake, &taken, &moment) : sigwaitinfo(&wake, &taken);
        if (signal > 0 && signal != SIGCHLD) {
            if (tree.stop == 0) tree.stop = signal;
            ++tree.requests;
            tree.started_reached = false;
            tree.reached.clear();
        }
    }
    // A downloader whose end cannot be seen must not go on beside the next one:
    // it is killed, though it cannot be waited for.
    if (error != ECHILD) {
        tree.requests = 2;
        stop_tree(tree);
    }
    const siginfo_t& left = tree.left_failure;
    if (tree.stop != 0 || error != ECHILD || tree.started_end.si_code != CLD_EXITED ||
        (left.si_pid != 0 && left.si_code != CLD_EXITED))
        line_may_be_open = 1;  // before a stop that waits for this block to end can be handled
    if (tree.stop != 0) return {.how = process_result::kind::interrupted, .stop = {tree.stop}};
    if (error != ECHILD) return {process_result::kind::wait_failed, error};
    if (failed(tree.started_end) || left.si_pid == 0) return result_of(tree.started_end, false);
    return result_of(left, true);
}

}  // namespace platform
