// What Windows makes of paths, as the program decides it from what the system says.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "utf8.hpp"
#include "windows_paths.hpp"

namespace {

TEST(WindowsPaths, CodePage65001IsCalledUtf8) {
    EXPECT_EQ(windows_code_page_name(65001), "UTF-8");
    EXPECT_EQ(windows_code_page_name(1252), "code page 1252");
    EXPECT_EQ(windows_code_page_name(932), "code page 932");
}

TEST(WindowsPaths, ADeviceIsWhatTheFullPathNamesInTheDeviceNamespace) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"\\\\.\\aux", "aux"},
        {"\\\\.\\COM1", "COM1"},
        {"\\\\.\\CONOUT$", "CONOUT$"},
        // Windows 11 takes "aux.txt" for a file in the working directory.
        {"C:\\data\\aux.txt", ""},
        {"\\\\.\\C:\\data\\l.txt", ""},
        {"\\\\.\\", ""},
        {"\\\\?\\C:\\data\\aux.txt", ""},
        {"\\\\host\\share\\aux.txt", ""},
    };
    for (const auto& [full, device] : rows) EXPECT_EQ(windows_device_of(full), device) << full;
}

TEST(WindowsPaths, AVerbatimPathIsNamedWithoutItsPrefixWhereItHasSuchAName) {
    struct row {
        std::string path;
        bool verbatim;
        std::string plain;
    };
    for (const row& r : {
             row{"\\\\?\\C:\\data\\l.txt", true, "C:\\data\\l.txt"},
             row{"\\??\\C:\\data\\l.txt", true, "C:\\data\\l.txt"},
             row{"\\\\?\\UNC\\host\\share\\l.txt", true, "\\\\host\\share\\l.txt"},
             row{"\\\\?\\unc\\host\\share\\l.txt", true, "\\\\host\\share\\l.txt"},
             // A volume by its GUID, a device: no name in the usual form.
             row{"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\l.txt", true, ""},
             row{"\\\\?\\GLOBALROOT\\Device\\x.txt", true, ""},
             row{"\\\\?\\aux", true, ""},
             row{"C:\\data\\l.txt", false, ""},
             row{"\\\\host\\share\\l.txt", false, ""},
             row{"\\\\.\\C:\\data\\l.txt", false, ""},
             row{"//?/C:/data/l.txt", false, ""},
             row{"l.txt", false, ""},
         }) {
        EXPECT_EQ(windows_is_verbatim(r.path), r.verbatim) << r.path;
        EXPECT_EQ(windows_without_verbatim_prefix(r.path), r.plain) << r.path;
    }
}

TEST(WindowsPaths, TheDriveRootIsFoundThroughADeviceNamespaceToo) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"N:\\data\\l", "N:\\"},
        {"\\\\.\\N:\\data\\l", "N:\\"},
        {"\\\\?\\n:\\l", "n:\\"},
        {"\\\\host\\share\\l", ""},
        {"\\\\.\\UNC\\host\\share\\l", ""},
        {"\\\\?\\Volume{1b3b1146}\\l", ""},
        {"l", ""},
    };
    for (const auto& [full, root] : rows) EXPECT_EQ(windows_drive_root(full), root) << full;
}

TEST(WindowsPaths, AFolderIsOnANetworkShareByItsProtocolItsUncPathOrItsDrive) {
    struct row {
        bool remote_protocol;
        std::string full_path;
        unsigned drive_type;
        const char* share;
    };
    constexpr unsigned fixed = 3;
    constexpr unsigned unknown = 0;
    for (const row& r : {
             row{false, "C:\\data\\l", fixed, nullptr},
             row{false, "N:\\data\\l", windows_drive_remote, "a network drive"},
             row{true, "N:\\data\\l", windows_drive_remote, "a network share"},
             row{true, "C:\\data\\l", fixed, "a network share"},
             // The volume of a UNC path may not be known (Wine does not say).
             row{false, "\\\\host\\share\\l", unknown, "a network share"},
             row{false, "\\\\?\\UNC\\host\\share\\l", unknown, "a network share"},
             row{false, "\\\\.\\UNC\\host\\share\\l", unknown, "a network share"},
             row{false, "\\\\.\\N:\\data\\l", windows_drive_remote, "a network drive"},
             row{false, "\\\\?\\C:\\data\\l", fixed, nullptr},
             row{false, "\\\\.\\C:\\data\\l", fixed, nullptr},
             row{false, "\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\l", fixed, nullptr},
         }) {
        const char* share = windows_network_share(r.remote_protocol, r.full_path, r.drive_type);
        EXPECT_EQ(share == nullptr ? std::string("none") : std::string(share),
                  r.share == nullptr ? std::string("none") : std::string(r.share))
            << r.full_path;
    }
}

TEST(WindowsPaths, LengthsAreCountedInUtf16Units) {
    EXPECT_EQ(utf16_length(""), 0u);
    EXPECT_EQ(utf16_length("C:\\a"), 4u);
    EXPECT_EQ(utf16_length("\xC3\xA9"), 1u);          // é
    EXPECT_EQ(utf16_length("\xE8\xA1\xA8"), 1u);      // 表
    EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);  // an emoji, a surrogate pair
    EXPECT_EQ(windows_longest_ansi_path, 259u);
}

TEST(WindowsPaths, OnlyAnEightDotThreeNameWithATildeMayBeAShortName) {
    const std::vector<std::pair<std::string, bool>> rows = {
        {"VERY~AZ5.BIN", true},
        {"VERYLO~1.BIN", true},
        {"very~az5.bin", true},
        {"PROG~FBU", true},
        {"A~1", true},
        {"~", true},
        {"report.bin", false},
        {"verylongfilename.bin", false},
        {"VERYLON~1.BIN", false},  // nine characters before the dot
        {"VERY~AZ5.BINS", false},  // an extension of four
        {"A~1.B.C", false},
        {".~A", false},
        {"", false},
    };
    for (const auto& [name, may] : rows) EXPECT_EQ(windows_may_be_short_name(name), may) << name;
}

}  // namespace
