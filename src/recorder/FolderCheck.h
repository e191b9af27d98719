#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Whether a save folder can take a recording: it is there and is a folder, Tempolin's user can
// make a file in it, and its file system has room for the recording. Asked at the save of the
// blocks, at the reading of a reservation file, shortly before a start and at its launch, and by
// the command line's check; a problem never stops a launch (the recorder may make the folder, a
// disk may be mounted by then).

// What a recording needs free: 320 kbit/s is 2.4 MB a minute (MB of 1 000 000 bytes), plus room
// for the file system and the recorder's temporary file.
std::int64_t RequiredBytes(int minutes) noexcept;

// The folder as the file system shows it now. Probing makes and removes a small hidden file.
struct FolderState {
    bool exists = false; // and is a folder
    bool writable = false;
    std::int64_t freeBytes = -1; // unknown below 0
};
FolderState ProbeFolder(const QString &folder);

// The problem of a recording of `minutes` into a folder in `state`, as its one message
// (「保存フォルダ X がありません」, 「保存フォルダ X に書き込めません」,
// 「保存フォルダ X の空きが足りません（残り N MB、必要 約 M MB）」), or nothing.
std::optional<QString> FolderProblem(const QString &folder, const FolderState &state, int minutes);
// ProbeFolder and FolderProblem in one. An empty folder is the recorder's own choice: no problem;
// a relative one gives RelativeFolderText() with the folder in brackets.
std::optional<QString> CheckSaveFolder(const QString &folder, int minutes);

// Where a save folder is typed: only absolute folders ("/…") are taken; empty means none.
bool IsAcceptableFolderText(const QString &text) noexcept;
QString RelativeFolderText();
