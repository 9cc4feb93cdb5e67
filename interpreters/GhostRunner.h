#pragma once
// The Ghostscript library route runs in a child of its own, "ghostrunner"
// (tools/ghostrunner), so that the time limit, Cancel and the sandbox hold
// for it as for the interpreter programs: a looping or crashing job then
// takes down the child, never the viewer or the process-wide library lock.
//
//   ghostrunner LIBRARY
//
// loads LIBRARY through the binding (GhostscriptLibrary.h) once, then serves
// requests on its standard input (a socket, TInterpreterRun::SetServing):
// a request is the arguments of one library instance, each ended by a NUL,
// the request ended by one more NUL (argv[0] is supplied). For each it runs
// one instance, prints what the instance wrote to its standard output and
// error, and answers one line on the socket: the decimal code below. At the
// end of its input it unloads the library and ends with code 0; a library
// that does not load ends it at once with grLoadFailed + the load status,
// after one line "Ghost Problem: FILE (STATUS)" on its standard error, FILE
// being the library file the loader took (or the path it tried).
// Arguments travel on the socket, so a password never shows on a command line.

namespace interpreters {

struct TGhostRunner {
    static constexpr const char *Name = "ghostrunner";
    static constexpr const char *ProblemPrefix = "Ghost Problem: ";
    enum Code {
        grOK = 0,
        grInitFailed = 1,  // gsapi_init_with_args answered an error
        grUsage = 2,
        grNoInstance = 3,  // gsapi_new_instance failed
        grExitFailed = 4,  // the job ran; gsapi_exit answered an error
        grLoadFailed = 10, // + the load status (1 or 2), as the exit code
    };
    // The load status in an exit code of grLoadFailed, else -1.
    static int LoadStatus(int ExitCode)
    {
        return ExitCode > grLoadFailed && ExitCode <= grLoadFailed + 2 ? ExitCode - grLoadFailed : -1;
    }
};

} // namespace interpreters
