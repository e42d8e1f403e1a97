/*
 * Starts a program with its own arguments and environment, standard input empty and both output
 * streams in one log file.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>

namespace tavo::hosts
{
pid_t spawnWithLog (std::vector<std::string> arguments, std::vector<std::string> environment, const juce::File& log)
{
    // These pointers borrow from the by-value parameters, whose strings must stay untouched until
    // the spawn returns.
    std::vector<char*> argv, envp;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);
    for (auto& variable : environment)
        envp.push_back (variable.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order added: put before the open, this would leave stderr on the parent's
    // stdout.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    pid_t pid = 0;
    // A failed spawn leaves pid unspecified, so 0 tells the caller nothing started.
    if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}
} // namespace tavo::hosts
