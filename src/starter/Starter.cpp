// The Windows-side starter of a Windows recorder under Wine. Started as
//     wine tempolin-starter.exe /linux/path/of/the/slot/recorder.exe [/linux/path/of/a/status/file]
// it starts that program as Tempolin does on Windows: hidden (STARTF_USESHOWWINDOW, SW_HIDE, the
// rest of the startup information our own), with no arguments, our environment and current
// folder, and the default error mode. It waits for the program and exits with its exit code, so
// the Linux process Tempolin holds ends exactly when the program ends. The program runs in a job
// that kills it when this process ends first, so it can never outlive what Tempolin watches.
// Into the status file it writes "started" once the program runs, or why it could not start it
// ("not-started CODE" with the Windows error, "no-path"): Tempolin reads it when this process has
// ended, so that a failure of ours is never taken for the program's exit code.
//
// Started as
//     wine tempolin-starter.exe --standby /linux/path/of/recorder.exe [/linux/path/of/a/status/file]
// it makes all its preparations and then waits on its standard input: one "g" there and it goes on
// exactly as above; the end of the input or anything else first and it ends at once with
// kNoGo, starting nothing and writing no status. Tempolin starts it ahead of a launch, so that
// the launch pays for one Windows process start instead of two; a Tempolin that ends before the
// launch closes the input with its own end, so no standby can start a recorder later.

#include <windows.h>

#include <cstdlib>

namespace {

// Exit codes of our own, outside what a recorder returns in practice.
constexpr UINT kUsage = 0x7E000001;
constexpr UINT kNoPath = 0x7E000002;
constexpr UINT kNotStarted = 0x7E000003;
constexpr UINT kNoGo = 0x7E000004;

// What a standby reads on its standard input to go on.
constexpr char kGo = 'g';

// Wine's code page of Linux file names (CP_UNIXCP in Wine's own headers).
constexpr UINT kUnixCodePage = 65010;

using DosFileName = WCHAR *(CDECL *)(LPCSTR);

// The Windows path of a Linux path, as Wine maps it (a drive of the prefix, or Z:).
WCHAR *windowsPath(const WCHAR *linuxPath)
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel ? GetProcAddress(kernel, "wine_get_dos_file_name") : nullptr;
    if (!proc)
        return nullptr;
    DosFileName toDos = nullptr;
    static_assert(sizeof toDos == sizeof proc);
    CopyMemory(&toDos, &proc, sizeof toDos);
    const UINT codePages[] = {kUnixCodePage, CP_UTF8};
    for (UINT codePage : codePages) {
        const int size = WideCharToMultiByte(codePage, 0, linuxPath, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0)
            continue;
        char *bytes = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, SIZE_T(size)));
        if (!bytes)
            return nullptr;
        WCHAR *result = nullptr;
        if (WideCharToMultiByte(codePage, 0, linuxPath, -1, bytes, size, nullptr, nullptr) > 0)
            result = toDos(bytes);
        HeapFree(GetProcessHeap(), 0, bytes);
        if (result)
            return result;
    }
    return nullptr;
}

// Compared code unit by code unit: lstrcmpW would compare by the user's locale.
bool sameText(const WCHAR *a, const WCHAR *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Waits for the go on our standard input; false at its end, on an error or on any other byte.
bool waitForGo()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return false;
    char byte = 0;
    DWORD got = 0;
    return ReadFile(input, &byte, 1, &got, nullptr) && got == 1 && byte == kGo;
}

// Replaces the status file with one line; a status that cannot be written is left out.
void writeStatus(const WCHAR *statusPath, const char *text, DWORD code = 0)
{
    if (!statusPath)
        return;
    char line[64];
    int length = 0;
    for (const char *c = text; *c && length < 40; ++c)
        line[length++] = *c;
    if (code != 0) {
        char digits[12];
        int count = 0;
        do {
            digits[count++] = char('0' + code % 10);
            code /= 10;
        } while (code != 0);
        line[length++] = ' ';
        while (count > 0)
            line[length++] = digits[--count];
    }
    line[length++] = '\n';
    HANDLE file
        = CreateFileW(statusPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, DWORD(length), &written, nullptr);
    CloseHandle(file);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // The C runtime has split the command line already. Splitting it again with
    // CommandLineToArgvW would load SHELL32 and, with it, USER32 and GDI32 and their set-up, which
    // under Wine costs about as much again as the rest of this program's start.
    int argc = __argc;
    WCHAR **argv = __wargv;
    const bool standby = argv && argc >= 2 && sameText(argv[1], L"--standby");
    if (standby) {
        --argc;
        ++argv;
    }
    if (!argv || argc < 2 || argc > 3)
        return int(kUsage);
    // A path already in Windows form is taken as it is.
    const WCHAR *status = argc == 3 ? (argv[2][0] == L'/' ? windowsPath(argv[2]) : argv[2]) : nullptr;
    WCHAR *program = argv[1][0] == L'/' ? windowsPath(argv[1]) : argv[1];
    // A standby tells nothing before its go, not even its own failure: after the go it tells
    // that as the starter does, to the launch that gave the go.
    if (!program) {
        if (standby && !waitForGo())
            return int(kNoGo);
        writeStatus(status, "no-path");
        return int(kNoPath);
    }

    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        ZeroMemory(&limits, sizeof limits);
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    if (standby && !waitForGo()) {
        if (job)
            CloseHandle(job);
        return int(kNoGo);
    }

    // Suspended until it is in the job, so that nothing it starts escapes the job either.
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessW(program, nullptr, nullptr, nullptr, FALSE,
            CREATE_DEFAULT_ERROR_MODE | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process)) {
        const DWORD error = GetLastError();
        writeStatus(status, "not-started", error == 0 ? 1 : error);
        return int(kNotStarted);
    }
    writeStatus(status, "started");
    if (job)
        AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code))
        code = 0;
    CloseHandle(process.hProcess);
    return int(code);
}
