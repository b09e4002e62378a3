// Starting a helper program (a file chooser, a web browser) from inside a
// host's process: the child gets standard input from /dev/null, none of the
// host's other descriptors (its X connection included), the default signal
// dispositions and an empty signal mask, whatever the host set up.
#pragma once

#include <sys/types.h>

// Starts path with argv and envp; with stdoutFd >= 0 the child's standard
// output goes there. Returns 0 and the child's id in pid, or an errno value.
int SpawnCleanChild(pid_t* pid, const char* path, char* const argv[], char* const envp[], int stdoutFd);
