// The standard streams of the static libraries built into the plug-in.
//
// Debian's static archives (Lua's among them) are position-independent except
// for their direct references to stdin, stdout and stderr, which cannot be
// linked into a shared object. The build renames them to these three
// pointers, which live inside the plug-in and take the C library's streams
// when the plug-in is loaded.
#include <cstdio>

extern "C" {
FILE* orvo_stdin = stdin;
FILE* orvo_stdout = stdout;
FILE* orvo_stderr = stderr;
}
