#pragma once

#include <QString>

// The two web addresses of the About frame, shown by the labels and opened by their clicks.
namespace AppLinks {

inline QString distributionPage()
{
    return QStringLiteral("https://tempolin.example.org/");
}

inline QString supportBlog()
{
    return QStringLiteral("https://tempolin.example.org/blog/");
}

} // namespace AppLinks
