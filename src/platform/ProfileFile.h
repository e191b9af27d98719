#pragma once

#include "platform/TextEncoding.h"

#include <QString>
#include <QStringList>

#include <memory>

// An ini file with the rules of the Windows profile functions (sections and keys matched
// without regard to case, values trimmed and unquoted, integers decimal or "0x" hex),
// held in memory and written back atomically by commit(). Lines that no write touches stay
// byte for byte as they were, in the file's encoding (TextEncoding.h: a byte-order mark
// decides, a file without one is read by `rule`; a new file of Tempolin's own is UTF-8, one of
// the recorder CP932).
class ProfileFile {
public:
    // Reads the file if it exists; a missing or unreadable file reads as empty. A file that
    // exists but cannot be read is never replaced: commit() then fails. Removes what killed
    // saves of this file left beside it.
    explicit ProfileFile(QString path, MarklessRule rule = MarklessRule::OwnFile);
    ~ProfileFile();
    ProfileFile(const ProfileFile &) = delete;
    ProfileFile &operator=(const ProfileFile &) = delete;

    const QString &path() const { return m_path; }

    QString readString(const QString &section, const QString &key, const QString &fallback) const;
    qint32 readInteger(const QString &section, const QString &key, qint32 fallback) const;
    bool readBool(const QString &section, const QString &key, bool fallback) const;

    // Changes the file in memory. Throws AppError naming the key, and changes nothing, when the
    // section, key or value would break the file's structure (CR, LF, "]" in a section, "=" in
    // a key ...) or holds a character the file's encoding cannot (CP932 has no emoji).
    void writeString(const QString &section, const QString &key, const QString &value);
    // As writeString, but the value reads back as given: one that a read would take out of its
    // enclosing quotes is written inside another pair.
    void writeText(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, qint32 value);
    void writeBool(const QString &section, const QString &key, bool value);

    // Replaces the file on disk atomically with the in-memory content. Throws AppError
    // "<path> に書き込めません" when it cannot; the file on disk is then unchanged. A file of
    // Tempolin's own whose new bytes would be read in another encoding than they are written in
    // (CP932 text whose last non-UTF-8 bytes were replaced) is written whole as UTF-8 with a
    // byte-order mark instead, so that it keeps its meaning; a recorder's file never changes
    // its encoding.
    void commit();

    // The bytes commit() writes.
    QByteArray content() const;

    TextEncoding encoding() const;

private:
    struct Impl;
    QString m_path;
    std::unique_ptr<Impl> d;
};
