#pragma once

// The command-line tools' --version: one line, "<tool> (TAVO) <version>", with the version the
// plug-ins carry (the project's, through the shared code's build settings).

#include <cstdio>
#include <cstring>

namespace tavo::tools
{
// True when any argument is "--version"; the tool then prints its line and exits before it
// parses anything else.
inline bool asksForVersion (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--version") == 0)
            return true;
    return false;
}

inline int printVersion (const char* tool)
{
    std::printf ("%s (TAVO) %s\n", tool, JucePlugin_VersionString);
    return 0;
}
} // namespace tavo::tools
