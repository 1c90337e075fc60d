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

// What became of the hold, from whether CreateMutexW gave a handle and the
// error it left: a name that exists already is another run's, and one that
// this user may not open is another user's.
platform::hold_result windows_hold_result(bool created, std::uint32_t error);
