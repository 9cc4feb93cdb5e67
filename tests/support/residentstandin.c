/* A stand-in interpreter over the real serving loop (tools/resident): a
 * job's source is a list of commands, one a line, that do what a hostile
 * file could make a real interpreter do once it runs code of the file's.
 *
 *   residentstandin --serve
 *
 *   fork          a child that stays in the job's group and sleeps
 *   orphan        a grandchild that sleeps; its parent ends at once
 *   escape        a child that leaves the job's group and sleeps
 *   beside NAME   writes NAME in the server's scratch folder, through a
 *                 descriptor the server holds (as if it could not give
 *                 the job a folder of its own)
 *   print TEXT    writes TEXT to the job's log
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int gsapi_new_instance(void **instance, void *caller)
{
    static int one;
    (void)caller;
    *instance = &one;
    return 0;
}

static int gsapi_init_with_args(void *instance, int argc, char **argv)
{
    (void)instance;
    (void)argc;
    (void)argv;
    return 0;
}

static int gsapi_exit(void *instance)
{
    (void)instance;
    return 0;
}

#include "resident.h"
#include "resident.c"

static int scratch = -1;

static int open_scratch(void *instance)
{
    const char *tmp = getenv("TMPDIR");
    (void)instance;
    scratch = tmp ? open(tmp, O_RDONLY | O_DIRECTORY) : -1;
    return 0;
}

static void sleep_on(void)
{
    sleep(120);
    _exit(0);
}

static int run_source(void *instance, int fd, const char *folder)
{
    char text[4096];
    FILE *in = fdopen(fd, "r");
    (void)instance;
    (void)folder;
    if (!in)
        return RESIDENT_NO_COPY;
    while (fgets(text, sizeof text, in)) {
        text[strcspn(text, "\n")] = 0;
        if (strcmp(text, "fork") == 0) {
            if (fork() == 0)
                sleep_on();
        } else if (strcmp(text, "orphan") == 0) {
            pid_t parent = fork();
            if (parent == 0) {
                if (fork() == 0)
                    sleep_on();
                _exit(0);
            }
            waitpid(parent, NULL, 0);
        } else if (strcmp(text, "escape") == 0) {
            /* The job ends only once the child is out of its group. */
            int gone[2];
            char byte = 0;
            if (pipe(gone) != 0)
                return 1;
            if (fork() == 0) {
                setsid();
                close(gone[1]);
                sleep_on();
            }
            close(gone[1]);
            while (read(gone[0], &byte, 1) < 0 && errno == EINTR)
                ;
            close(gone[0]);
        } else if (strncmp(text, "beside ", 7) == 0) {
            int out = openat(scratch, text + 7, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (out >= 0)
                close(out);
        } else if (strncmp(text, "print ", 6) == 0) {
            printf("%s\n", text + 6);
        }
    }
    fclose(in);
    return 0;
}

int main(int argc, char *argv[])
{
    static const struct resident_ops ops = {open_scratch, run_source};
    if (argc < 2 || strcmp(argv[1], "--serve") != 0)
        return 2;
    argv[1] = argv[0];
    return resident_serve(argc - 1, argv + 1, &ops);
}
