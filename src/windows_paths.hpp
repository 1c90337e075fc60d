// What Windows makes of a path, decided from what the system says of it.
// Portable, so that the decisions are tested on every platform; the Windows
// platform layer asks the system and applies them. Paths are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How messages name a code page: 65001 is UTF-8.
std::string windows_code_page_name(unsigned code_page);

// The device that a path names, from the full path that GetFullPathNameW makes
// of it: "aux" for "\\.\aux", which it makes of "aux.txt" where the system
// takes such a name for a device (Windows 10 does, Windows 11 no longer with an
// extension), or "" where it names a file. A path in the device namespace
// that goes on below a device ("\\.\C:\x.txt") names a file.
std::string windows_device_of(std::string_view full_path);

// Whether a path is in the "\\?\" form (or the NT form "\??\"), which Windows
// takes as it stands: "/" is a part of a name there, not a separator.
bool windows_is_verbatim(std::string_view path);

// The name that such a path has in the usual form: "C:\x" for "\\?\C:\x",
// "\\host\share\x" for "\\?\UNC\host\share\x"; "" for one that has none (a
// volume by its GUID, a device), and for a path in any other form.
std::string windows_without_verbatim_prefix(std::string_view path);

// The root of the drive that a full path lies on, also through a device
// namespace ("N:\" for "\\.\N:\x"), for its drive type; "" for a UNC path.
std::string windows_drive_root(std::string_view full_path);

constexpr unsigned windows_drive_remote = 4;  // DRIVE_REMOTE

// Whether a folder is on a network share, and which kind of path reaches it,
// for the warning, or nullptr: a handle that names a remote protocol
// (FileRemoteProtocolInfo, which answers only on a network), a UNC path
// ("\\host\share\...", also "\\.\UNC\host\share\...") as the folder's full
// path, or a drive of the type DRIVE_REMOTE (a mapped drive) as its volume's.
const char* windows_network_share(bool remote_protocol, std::string_view full_path, unsigned drive_type);

// The longest full path that wget.exe, a program of the ANSI interfaces, can
// open: MAX_PATH, less the NUL that ends it, in UTF-16 units.
constexpr std::size_t windows_longest_ansi_path = 259;

// Whether a file name may be the 8.3 short name of another file, which
// Windows opens as that file: a name of at most eight characters, a '~' among
// them, and an extension of at most three.
bool windows_may_be_short_name(std::string_view filename);
