#include "app/cli/CommandLine.h"
#include "platform/Process.h"

int main(int argc, char **argv)
{
    Process::openClosedStandardDescriptors();
    // The modes without a window run before any application object exists: no display needed.
    if (const auto status = runCommandLine(argumentsOf(argc, argv)))
        return *status;
    return runWindowModule(argc, argv);
}
