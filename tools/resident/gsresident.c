/* Ghostscript as a resident interpreter (resident.h), over the system's
 * Ghostscript library:
 *
 *   gsresident --serve OPTIONS...
 *
 * A job's source is copied into its folder first: Ghostscript reads a file
 * by name at full speed, but its standard input only a byte at a time. */
#include <fcntl.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include "resident.h"
#include "resident.c"

/* The source is a plain file (the viewer sends no other kind): the kernel
 * copies it. */
static int copy_source(int fd, const char *name)
{
    int out = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ssize_t n;
    if (out < 0)
        return -1;
    while ((n = sendfile(out, fd, NULL, 1 << 30)) != 0) {
        if (n < 0 && errno != EINTR) {
            close(out);
            return -1;
        }
    }
    return close(out);
}

static int run_source(void *instance, int fd, const char *folder)
{
    char name[3200];
    int exit_code;
    snprintf(name, sizeof name, "%s/in", folder);
    /* A source past the file-size limit fails the copy, not the job. */
    signal(SIGXFSZ, SIG_IGN);
    if (copy_source(fd, name) != 0) {
        fprintf(stderr, "gsresident: the source could not be copied: %s\n", strerror(errno));
        return RESIDENT_NO_COPY;
    }
    signal(SIGXFSZ, SIG_DFL);
    close(fd);
    return gsapi_run_file(instance, name, 0, &exit_code);
}

int main(int argc, char *argv[])
{
    static const struct resident_ops ops = {NULL, run_source};
    if (argc < 2 || strcmp(argv[1], "--serve") != 0) {
        fprintf(stderr, "usage: gsresident --serve OPTIONS... < socket\n");
        return 2;
    }
    argv[1] = argv[0];
    return resident_serve(argc - 1, argv + 1, &ops);
}
