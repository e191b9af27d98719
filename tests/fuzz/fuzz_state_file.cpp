// The state file's reader on arbitrary input. Besides the sanitizers' findings, a broken invariant
// aborts: waiting starts read only after a moment, and what is read writes back to a text that
// reads as the same moment and the same starts.
#include "platform/LastTickFile.h"

#include "platform/ProgramPaths.h"

#include <cstdint>
#include <cstdlib>

// The file's default place is never asked for here; the program's folder rules stay out of the build.
QString ProgramPaths::programFolder()
{
    return QString();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<TDateTime> moment = LastTickFile::parse(text);
    const std::vector<WaitingStart> waiting = LastTickFile::parseWaiting(text);
    if (!moment) {
        if (!waiting.empty())
            std::abort();
        return 0;
    }
    const QByteArray again = LastTickFile::format(*moment, waiting);
    const std::optional<TDateTime> momentAgain = LastTickFile::parse(again);
    if (!momentAgain || DateTimeUtil::toMilliseconds(*momentAgain) != DateTimeUtil::toMilliseconds(*moment))
        std::abort();
    if (LastTickFile::parseWaiting(again) != waiting)
        std::abort();
    return 0;
}
