/*
 * Starts a child with posix_spawn after setting up a clean descriptor and signal state: optional
 * output redirect, /dev/null as input, every descriptor from 3 up closed, all signals unblocked
 * and back at their defaults. The action and attribute objects live only for this one call.
 */
#include "platform/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

int SpawnCleanChild(pid_t* pid, const char* path, char* const argv[], char* const envp[], int stdoutFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Output first: the pipe may have been given descriptor 0 (a host
    // without standard input).
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Descriptor 2 is left alone, so the child's error output goes where the host's does.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The mask and default set take effect only with these flags set.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int failed = posix_spawn(pid, path, &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed;
}
