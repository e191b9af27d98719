#pragma once

#include <QString>

#include <exception>
#include <string>

// An error that ends the handler it occurs in; the window shows message() in its error box.
class AppError : public std::exception {
public:
    explicit AppError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toStdString())
    {
    }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// A text that does not convert to the number or date-time it should hold.
class ConvertError : public AppError {
public:
    using AppError::AppError;
};
