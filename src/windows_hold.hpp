// How a run holds its output folder on Windows, where a folder cannot be
// locked: by a named object, which lives as long as a handle to it is open.
// Portable, so that its rules are tested on every platform.
#pragma once

#include <cstdint>
#include <string>

#include "platform.hpp"

// The name of the object that holds the folder with this volume serial number
// and 128-bit file ID, in the namespace of every session, so that a run of
// another session (a scheduled task) meets it too. "" for an ID of zero, which
// a file system that numbers no file gives every folder.
std::string windows_hold_name(std::uint64_t volume, const unsigned char (&id)[16]);

// The system's error codes that the outcome depends on, as winerror.h gives them.
constexpr std::uint32_t windows_error_file_not_found = 2;
constexpr std::uint32_t windows_error_access_denied = 5;
constexpr std::uint32_t windows_error_already_exists = 183;

// What became of the hold, from whether CreateMutexW gave a handle and the
// error it left, and, where it was refused access, the error of OpenMutexW
// for the same name: a name that exists already is another run's; one that
// exists but may not be opened is the run of another user or of one with
// other privileges (an elevated run); and where this program may not make
// such a name at all (an AppContainer), the folder cannot be held.
platform::hold_result windows_hold_result(bool created, std::uint32_t create_error, std::uint32_t open_error);
