#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Integer conversion as users type numbers into edits and files: optional leading blanks,
// an optional sign, decimal digits and nothing after them, within 32 bits.
std::optional<qint32> parseInt(QStringView text) noexcept;

// Throws ConvertError "''text'' は整数ではありません" when the text is no integer.
qint32 strToInt(const QString &text);

qint32 strToIntDef(QStringView text, qint32 fallback) noexcept;

QString integerErrorMessage(const QString &text);
