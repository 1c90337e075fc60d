// The Windows platform layer, where the system's own events are needed.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform.hpp"

namespace {

std::filesystem::path own_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

TEST(WindowsPlatform, CtrlBreakEndsTheDownloaderAsCtrlCDoes) {
    // Some builds of wget take Ctrl+Break as "go on in the background"; no
    // terminal signal becomes one under Wine, so the event is raised here as the
    // system raises it, by running the process's console handlers on a thread
    // of their own.
    using routine = DWORD(WINAPI*)(void*);
    auto* const ctrl_routine = reinterpret_cast<routine>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    ASSERT_NE(ctrl_routine, nullptr);
    const std::filesystem::path work = std::filesystem::temp_directory_path() /
                                       ("fetchlist-ctrl-break-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(own_folder() / "wget.exe", work / "wget.exe");
    platform::catch_stop_signals();
    std::thread breaker([&] {
        while (!std::filesystem::exists(work / "calls.log"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ctrl_routine(reinterpret_cast<void*>(static_cast<std::uintptr_t>(CTRL_BREAK_EVENT)));
    });
    const platform::process_result result = platform::run_process(
        (work / "wget.exe").string(), {"--continue", "--tries=0", "http://h/hang", "--output-document=hang"});
    breaker.join();
    EXPECT_EQ(result.how, platform::process_result::kind::interrupted);
    EXPECT_EQ(platform::describe_stop(result.stop), "Ctrl+Break");
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
}

TEST(WindowsPlatform, StartUpKeepsEveryErrorDialogAway) {
    platform::prevent_error_dialogs();
    const UINT wanted = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
    EXPECT_EQ(GetErrorMode() & wanted, wanted);
}

TEST(WindowsPlatform, SystemTextsNameTheSubjectInTheirInsert) {
    const std::string text = platform::describe_error(ERROR_BAD_EXE_FORMAT, "C:\\w\\wget.exe");
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
    EXPECT_NE(text.find("C:\\w\\wget.exe"), std::string::npos) << text;
    EXPECT_EQ(platform::describe_error(ERROR_BAD_EXE_FORMAT).find('%'), std::string::npos);
}

TEST(WindowsPlatform, ALongLineDecodesWholeThoughItIsConvertedInPieces) {
    // A piece's end falls inside a character unless it is cut before it: the
    // two-byte characters start at odd and even offsets in turn.
    struct row {
        unsigned code_page;
        std::string character;  // one character in the code page
        std::string utf8;       // the same in UTF-8
    };
    for (const row& r : {row{932, "\x95\x5C", "\xE8\xA1\xA8"}, row{1252, "\xE9", "\xC3\xA9"}}) {
        for (const std::size_t ascii : {std::size_t{0}, std::size_t{1}}) {
            std::string text(ascii, 'a');
            std::string expected(ascii, 'a');
            for (int i = 0; i < 100000; ++i) {
                text += r.character;
                expected += r.utf8;
            }
            const platform::text_decoder decoder(
                {"code page " + std::to_string(r.code_page), false, r.code_page});
            ASSERT_TRUE(decoder.to_utf8(text)) << r.code_page;
            EXPECT_TRUE(text == expected) << r.code_page << ", after " << ascii;
        }
    }
}

TEST(WindowsPlatform, AShortNameLeadsToItsFilesLongName) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("fetchlist-short-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "verylongfilename.bin";
    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    wchar_t short_path[MAX_PATH];
    ASSERT_NE(GetShortPathNameW(file.c_str(), short_path, MAX_PATH), 0u);
    const std::string short_name = std::filesystem::path(short_path).filename().string();
    ASSERT_NE(short_name.find('~'), std::string::npos) << short_name;
    const std::string at = folder.string();
    EXPECT_EQ(platform::long_name_of(at, short_name), "verylongfilename.bin");
    EXPECT_EQ(platform::long_name_of(at, "verylongfilename.bin"), "");
    EXPECT_EQ(platform::long_name_of(at, "NONE~1.BIN"), "");
    std::filesystem::remove_all(folder);
}

TEST(WindowsPlatform, TheSystemSaysWhichNamesAreDevices) {
    EXPECT_EQ(platform::device_named("aux.txt"), "aux");
    EXPECT_EQ(platform::device_named("sub\\COM1.txt"), "COM1");
    EXPECT_EQ(platform::device_named("auxx.txt"), "");
    EXPECT_EQ(platform::look_at("nul.txt").leads_to, platform::path_kind::device);
}

TEST(WindowsPlatform, ACharacterWithTwoCodesIsGivenToAProgramInOne) {
    const platform::text_decoder decoder({"code page 932", false, 932});
    const std::optional<platform::changed_character> changed =
        decoder.changed_in_arguments("http://h/\x87\x9A");
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->character, "\xE2\x88\xB5");
    EXPECT_EQ(changed->list_bytes, "87 9A");
    EXPECT_EQ(changed->passed_bytes, "81 E6");
    EXPECT_FALSE(decoder.changed_in_arguments("http://h/\x81\xE6\x95\x5C").has_value());
    const platform::text_decoder western({"code page 1252", false, 1252});
    EXPECT_FALSE(western.changed_in_arguments("http://h/\x81\x8D\xE9").has_value());
}

}  // namespace
