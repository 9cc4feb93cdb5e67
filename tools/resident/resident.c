/* The serving loop of a resident interpreter (resident.h). Plain C90 over
 * POSIX and Linux calls: it is built into GhostPCL and GhostXPS as well.
 * Included by the main program after the library's API header. */
#include "resident.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define RESIDENT_QUIT (-101) /* the library's "quit": a normal end */

/* <sched.h> names these only for _GNU_SOURCE, which the library's headers
 * may have been read without. */
#ifndef CLONE_NEWNS
#define CLONE_NEWNS 0x00020000
#endif
#ifndef CLONE_NEWUSER
#define CLONE_NEWUSER 0x10000000
#endif

/* How long the processes a job left may take to die once killed. */
#define RESIDENT_REAP_MS 2000

static int resident_write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

/* One request line with its descriptor. Answers 1, or 0 at the end of the
 * input or on a malformed request. */
static int resident_read_request(int sock, int *fd)
{
    char line[64];
    size_t used = 0;
    *fd = -1;
    for (;;) {
        char byte = 0;
        union {
            struct cmsghdr align;
            char space[CMSG_SPACE(sizeof(int) * 4)];
        } control;
        struct iovec iov;
        struct msghdr msg;
        struct cmsghdr *c;
        ssize_t n;
        iov.iov_base = &byte;
        iov.iov_len = 1;
        memset(&msg, 0, sizeof msg);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.space;
        msg.msg_controllen = sizeof control.space;
        n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            int fds[4];
            int count, i;
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            count = (int)((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
            if (count > 4)
                count = 4;
            memcpy(fds, CMSG_DATA(c), sizeof(int) * (size_t)count);
            for (i = 0; i < count; ++i) {
                if (*fd < 0)
                    *fd = fds[i];
                else
                    close(fds[i]);
            }
        }
        if (byte == '\n') {
            line[used] = 0;
            if (strcmp(line, "run") == 0 && *fd >= 0)
                return 1;
            break;
        }
        if (used + 1 >= sizeof line)
            break;
        line[used++] = byte;
    }
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
    return 0;
}

/* Gives up every capability for good: what the job could do with them
 * (unmount its folder, mount another) stays out of its reach. */
static int resident_drop_capabilities(void)
{
    struct __user_cap_header_struct header;
    struct __user_cap_data_struct data[2];
    int cap;
    for (cap = 0; cap < 64; ++cap)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL)
            break;
    memset(&header, 0, sizeof header);
    memset(data, 0, sizeof data);
    header.version = _LINUX_CAPABILITY_VERSION_3;
    if (syscall(SYS_capset, &header, data) != 0)
        return -1;
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

/* Makes the job's folder all it sees of the scratch folder: in a mount
 * namespace of its own the folder is mounted over Tmp, so Tmp (the job's
 * TMPDIR and HOME, where -dSAFER lets PostScript write) is the job's folder
 * and nothing of the server's or an earlier job's is there. The job's user
 * has no id in the new user namespace, so it can make no namespace of its
 * own to undo that. Answers 0, or -1 when the system allows no namespace:
 * the job then runs in Folder below Tmp, and the client finds anything it
 * left outside Folder. */
static int resident_confine(const char *tmp, const char *folder)
{
    int mounted;
    if (syscall(SYS_unshare, CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return -1;
    mounted = mount(folder, tmp, NULL, MS_BIND, NULL) == 0;
    if (resident_drop_capabilities() != 0)
        _exit(RESIDENT_NO_COPY);
    return mounted ? 0 : -1;
}

static void resident_job(void *instance, const struct resident_ops *ops, int sock, int fd, const char *tmp,
                         const char *folder, pid_t server)
{
    int log, code, code1;
    const char *where = folder;
    close(sock);
    signal(SIGPIPE, SIG_DFL);
    /* A group of its own, so that all it starts can be killed at its end. */
    setpgid(0, 0);
    if (resident_confine(tmp, folder) == 0)
        where = tmp;
    /* Killed with the server, whichever way that ends. */
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != server)
        _exit(RESIDENT_NO_COPY);
    if (chdir(where) != 0)
        _exit(RESIDENT_NO_COPY);
    log = open("log", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        close(log);
    }
    code = ops->run(instance, fd, where);
    if (code == RESIDENT_NO_COPY) {
        fflush(NULL);
        _exit(RESIDENT_NO_COPY);
    }
    /* The end of the job closes the device: the last page is written. */
    code1 = gsapi_exit(instance);
    if (code == 0 || code == RESIDENT_QUIT)
        code = code1;
    fflush(NULL);
    _exit(code == 0 || code == RESIDENT_QUIT ? 0 : 1);
}

/* Kills every child of the server, where /proc names them (not in the
 * sandbox, which has none). Not reaped yet, none of them can be another
 * process by the time the kill reaches it. Answers -1 when they cannot be
 * named. */
static int resident_kill_children(void)
{
    char path[64];
    long pid;
    FILE *list;
    snprintf(path, sizeof path, "/proc/self/task/%ld/children", (long)getpid());
    list = fopen(path, "r");
    if (!list)
        return -1;
    while (fscanf(list, "%ld", &pid) == 1)
        kill((pid_t)pid, SIGKILL);
    fclose(list);
    return 0;
}

/* Waits for the end of the job Child (its status in Status), then kills
 * and reaps all it left: its group, and whatever left the group, which the
 * server (a subreaper) inherits as its child. Answers 0 when nothing of the
 * job lives on, -1 when something does. */
static int resident_end_job(pid_t child, int *status)
{
    siginfo_t info;
    struct timespec tick;
    int waited;
    /* Not reaped yet: the group's number stays taken while it is killed. */
    while (waitid(P_PID, child, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR)
        ;
    kill(-child, SIGKILL);
    while (waitpid(child, status, 0) < 0 && errno == EINTR)
        ;
    tick.tv_sec = 0;
    tick.tv_nsec = 1000000;
    for (waited = 0; waited < RESIDENT_REAP_MS; ++waited) {
        pid_t reaped;
        int grouped = kill(-child, SIGKILL) == 0;
        while ((reaped = waitpid(-1, NULL, WNOHANG)) > 0)
            ;
        if (reaped < 0 && errno == ECHILD)
            return 0;
        /* Live children outside the group: they left it. Without their
         * numbers nothing can reach them: the server ends. */
        if (!grouped && resident_kill_children() != 0)
            return -1;
        nanosleep(&tick, NULL);
    }
    return -1;
}

int resident_serve(int argc, char **argv, const struct resident_ops *ops)
{
    void *instance = NULL;
    unsigned long jobs = 0;
    const char *tmp;
    int code, fd, null;
    /* The interpreter never reads the socket: its standard input is empty. */
    int sock = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    null = open("/dev/null", O_RDONLY);
    if (sock < 0 || null < 0 || dup2(null, STDIN_FILENO) < 0) {
        fprintf(stderr, "resident: no socket on standard input\n");
        return 1;
    }
    if (null != STDIN_FILENO)
        close(null);
    signal(SIGPIPE, SIG_IGN);
    /* What a job's processes leave behind comes to the server. */
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        fprintf(stderr, "resident: cannot collect the processes of a job\n");
        return 1;
    }
    tmp = getenv("TMPDIR");
    if (!tmp || tmp[0] != '/' || strlen(tmp) > 3000) {
        fprintf(stderr, "resident: TMPDIR is not an absolute folder\n");
        return 1;
    }
    code = gsapi_new_instance(&instance, NULL);
    if (code < 0 || !instance) {
        fprintf(stderr, "resident: no instance (%d)\n", code);
        return 1;
    }
    code = gsapi_init_with_args(instance, argc, argv);
    if (code == 0 && ops->warm)
        code = ops->warm(instance);
    if (code < 0 && code != RESIDENT_QUIT) {
        fprintf(stderr, "resident: the instance could not be initialised (%d)\n", code);
        return 1;
    }
    while (resident_read_request(sock, &fd)) {
        char folder[3100];
        char answer[96];
        pid_t child = -1;
        int left = 0;
        ++jobs;
        snprintf(folder, sizeof folder, "%s/j%lu", tmp, jobs);
        if (mkdir(folder, 0700) == 0) {
            pid_t server = getpid();
            fflush(NULL);
            child = fork();
            if (child == 0)
                resident_job(instance, ops, sock, fd, tmp, folder, server);
            if (child > 0)
                setpgid(child, child);
        }
        close(fd);
        if (child < 0) {
            snprintf(answer, sizeof answer, "fail %lu\n", jobs);
        } else {
            int status = 0;
            left = resident_end_job(child, &status) != 0;
            snprintf(answer, sizeof answer, "done %lu %d %d%s\n", jobs, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                     WIFSIGNALED(status) ? WTERMSIG(status) : 0, left ? " left" : "");
        }
        if (resident_write_all(sock, answer, strlen(answer)) != 0)
            break;
        /* What lives on of the job ends with the server's sandbox. */
        if (left)
            break;
    }
    return 0;
}
