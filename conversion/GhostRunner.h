#pragma once
// The Ghostscript library route runs in a child of its own, "ghostrunner"
// (tools/ghostrunner), so that the time limit, Cancel and the sandbox hold
// for it as for the interpreter programs: a looping or crashing job then
// takes down the child, never the viewer or the process-wide library lock.
//
//   ghostrunner LIBRARY ARG...
//
// loads LIBRARY through the binding (GhostscriptLibrary.h), runs one
// instance with the arguments (argv[0] is supplied), prints what the
// instance wrote to its standard output and error, unloads the library and
// answers one of the exit codes below. An argument "--args-from=FILE" is
// replaced by the NUL-separated arguments in FILE, so that a password never
// appears on a command line.
namespace conversion {

struct TGhostRunner {
    static constexpr const char *Name = "ghostrunner";
    static constexpr const char *ArgsFrom = "--args-from=";
    enum ExitCode {
        grOK = 0,
        grInitFailed = 1,     // gsapi_init_with_args answered an error
        grUsage = 2,
        grNoInstance = 3,     // gsapi_new_instance failed
        grExitFailed = 4,     // the job ran; gsapi_exit answered an error
        grLoadFailed = 10,    // + the load status (1 or 2)
    };
    // The load status in a grLoadFailed answer, else -1.
    static int LoadStatus(int ExitCode)
    {
        return ExitCode > grLoadFailed && ExitCode <= grLoadFailed + 2 ? ExitCode - grLoadFailed : -1;
    }
};

} // namespace conversion
