// The stand-in recorder as a Windows program, run under Wine: it behaves as tunra_standin does
// towards Tempolin. Started with no arguments, it reads the section "TPNadd" of the "tunra.ini"
// beside its own module through the profile functions, waits for TM_START (seconds since
// 1970-01-01 UTC by its own clock), writes a recording into RecFolder under a name beginning with
// RecFilePre, and exits at TM_END. It shows a window of its own with the show command of its
// startup information, so that a start that is not hidden is seen on the display.
//
// Test-only keys of its own in the same file, section [StandIn]:
//   Mode=exit-now | crash | hang   end at once / die of an access violation / never end
//   Mode=now                       record at once for Seconds seconds (default 5), whatever the
//                                  job's times: its clock is not the program's faked one
// On start it writes its (Windows) process id into "standin.started" beside the executable.

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

std::wstring moduleFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring readValue(const std::wstring &ini, const wchar_t *section, const wchar_t *key)
{
    wchar_t buffer[2048];
    GetPrivateProfileStringW(section, key, L"", buffer, DWORD(std::size(buffer)), ini.c_str());
    return buffer;
}

std::int64_t toInt64(const std::wstring &text, std::int64_t fallback)
{
    if (text.empty())
        return fallback;
    wchar_t *end = nullptr;
    const long long v = wcstoll(text.c_str(), &end, 10);
    return end && *end == L'\0' ? v : fallback;
}

std::int64_t unixNow()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const std::uint64_t ticks = (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return std::int64_t(ticks / 10000000ULL) - 11644473600LL;
}

bool writeFile(const std::wstring &path, const void *data, DWORD size, bool append)
{
    HANDLE file = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
        nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, data, size, &written, nullptr);
    CloseHandle(file);
    return ok && written == size;
}

// Runs the window's messages until the condition holds, looking every 20 ms.
template <typename Condition> void pumpUntil(Condition done)
{
    while (!done()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

HWND showWindow(HINSTANCE instance)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    windowClass.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"TunraStandIn";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(L"TunraStandIn", L"tunra stand-in", WS_OVERLAPPEDWINDOW, 40, 40, 320, 160,
        nullptr, nullptr, instance, nullptr);
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    ShowWindow(window, (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL);
    UpdateWindow(window);
    return window;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const std::wstring folder = moduleFolder();
    const std::wstring ini = folder + L"\\tunra.ini";

    const std::string pid = std::to_string(GetCurrentProcessId());
    writeFile(folder + L"\\standin.started", pid.data(), DWORD(pid.size()), false);

    std::wstring mode = readValue(ini, L"StandIn", L"Mode");
    for (wchar_t &c : mode)
        c = wchar_t(towlower(c));
    if (mode == L"exit-now")
        return 0;
    if (mode == L"crash") {
        // No debugger and no crash dialog: the end is for Tempolin to see, not for a user.
        SetUnhandledExceptionFilter([](EXCEPTION_POINTERS *) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
        volatile int *nowhere = nullptr;
        *nowhere = 1;
        return 1;
    }

    showWindow(instance);
    if (mode == L"hang") {
        pumpUntil([] { return false; });
    }

    const std::wstring prefix = readValue(ini, L"TPNadd", L"RecFilePre");
    const std::wstring startText = readValue(ini, L"TPNadd", L"TM_START");
    if (prefix.empty() && startText.empty())
        return 3;
    std::int64_t start = toInt64(startText, 0);
    std::int64_t end = toInt64(readValue(ini, L"TPNadd", L"TM_END"), start);
    if (mode == L"now") {
        start = unixNow();
        end = start + toInt64(readValue(ini, L"StandIn", L"Seconds"), 5);
    }
    const std::wstring recording = readValue(ini, L"TPNadd", L"RecFolder") + L"\\" + prefix + L".mp3";

    pumpUntil([start] { return unixNow() >= start; });
    if (!writeFile(recording, "ID3\x03\x00\x00\x00\x00\x00\x00", 10, false))
        return 2;
    pumpUntil([end] { return unixNow() >= end; });
    const std::string tail(1024, '\0');
    writeFile(recording, tail.data(), DWORD(tail.size()), true);
    return 0;
}
