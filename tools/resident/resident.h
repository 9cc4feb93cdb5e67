/* A resident interpreter: one library instance, initialised once (fonts,
 * resources, colour set-up), then one forked child per job, so that every
 * job starts from the same clean state and dies with whatever it did.
 *
 *   PROGRAM --serve OPTIONS...
 *
 * Standard input is a socket (interpreters/InterpreterServer.h). A request
 * is the line "run\n" sent with one descriptor: the source, open for
 * reading. The job runs in the folder "$TMPDIR/j<N>" (made for it), where
 * the options' relative -sOutputFile lands, with its standard output and
 * error in the file "log" there. Where the system allows a user namespace,
 * the job sees that folder as $TMPDIR itself, and nothing else of $TMPDIR;
 * elsewhere the client has to look for what a job left beside its folder.
 * A job is a process group of its own; when it ends, all it started is
 * killed and reaped (the server is their subreaper) before the answer, one
 * line:
 *   "done N EXIT SIGNAL\n"       the job ended (SIGNAL 0) or was killed
 *   "done N EXIT SIGNAL left\n"  the same, but a process of the job could
 *                                not be killed: the server ends after it
 *   "fail N\n"                   no job could be made (no folder, no fork)
 * At the end of its input the server ends with code 0; when the instance
 * cannot be initialised it says why on its standard error and ends with 1.
 *
 * The server never reads a source itself; a child that copies one exits
 * with RESIDENT_NO_COPY when it cannot. */
#ifndef TOLVRETH_RESIDENT_H
#define TOLVRETH_RESIDENT_H

#define RESIDENT_NO_COPY 125

struct resident_ops {
    /* After the instance is initialised, in the server: prepares what every
     * job shares (may be null). Answers a library code. */
    int (*warm)(void *instance);
    /* In the job's child, in its folder (Folder, as the job sees it): runs
     * the source open on Fd. Answers a library code, or RESIDENT_NO_COPY. */
    int (*run)(void *instance, int fd, const char *folder);
};

/* Serves as described above; argv[0] is the program, argv[1..] the options.
 * Answers the process's exit code. resident.c is built into the main
 * program's source after the library's API header (GhostPCL's plapi.h or
 * Ghostscript's iapi.h, which declare the same gsapi_ calls). */
int resident_serve(int argc, char **argv, const struct resident_ops *ops);

#endif
