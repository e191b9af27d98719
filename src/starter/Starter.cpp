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

#include <windows.h>

#include <cstdlib>

namespace {

// Exit codes of our own, outside what a recorder returns in practice.
constexpr UINT kUsage = 0x7E000001;
constexpr UINT kNoPath = 0x7E000002;
constexpr UINT kNotStarted = 0x7E000003;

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
    const int argc = __argc;
    WCHAR **argv = __wargv;
    if (!argv || argc < 2 || argc > 3)
        return int(kUsage);
    // A path already in Windows form is taken as it is.
    const WCHAR *status = argc == 3 ? (argv[2][0] == L'/' ? windowsPath(argv[2]) : argv[2]) : nullptr;
    WCHAR *program = argv[1][0] == L'/' ? windowsPath(argv[1]) : argv[1];
    if (!program) {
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
