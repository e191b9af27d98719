// The stand-in recorder of the Windows launch benchmark. Without arguments it writes the wall-clock
// time at which its own code first runs (microseconds since 1970) into the file named by
// BENCH_STAMP_FILE and ends. Given a Windows path it is the least a Windows parent can be: it
// starts that program and waits for it.
#include <windows.h>

#include <cstdlib>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    if (__argc == 2) {
        STARTUPINFOW startup;
        GetStartupInfoW(&startup);
        PROCESS_INFORMATION process;
        if (!CreateProcessW(
                __wargv[1], nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return 2;
        WaitForSingleObject(process.hProcess, INFINITE);
        return 0;
    }
    const ULONGLONG ticks = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    ULONGLONG micro = (ticks - 116444736000000000ULL) / 10; // from 1601 in 100 ns to 1970 in µs
    char reversed[24];
    int length = 0;
    do {
        reversed[length++] = char('0' + micro % 10);
        micro /= 10;
    } while (micro);
    char text[24];
    for (int i = 0; i < length; ++i)
        text[i] = reversed[length - 1 - i];
    WCHAR path[1024];
    if (!GetEnvironmentVariableW(L"BENCH_STAMP_FILE", path, 1024))
        return 1;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text, DWORD(length), &written, nullptr);
    CloseHandle(file);
    return ok ? 0 : 1;
}
