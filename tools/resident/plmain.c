/* The main program of our GhostPCL and GhostXPS builds: a plain run as the
 * interpreter's own program does it, or, with "--serve" first, a resident
 * interpreter (resident.h). */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "plapi.h"
#include "gserrors.h"
#include "resident.h"
#include "resident.c"

/* The end-of-job mark: the language switch falls back to PJL. */
static const char uel[] = "\033%-12345X";

static int end_job(void *instance)
{
    int dummy, code;
    code = gsapi_run_string_begin(instance, 0, &dummy);
    if (code >= 0)
        code = gsapi_run_string_continue(instance, uel, (unsigned int)strlen(uel), 0, &dummy);
    if (code >= 0)
        code = gsapi_run_string_end(instance, 0, &dummy);
    return code == gs_error_InterpreterExit ? 0 : code;
}

static int run_source(void *instance, int fd, const char *folder)
{
    int exit_code, code, code1;
    (void)folder;
    if (dup2(fd, STDIN_FILENO) < 0)
        return RESIDENT_NO_COPY;
    close(fd);
    code = gsapi_run_file(instance, "-", 0, &exit_code);
    code1 = end_job(instance);
    return code < 0 ? code : code1;
}

int main(int argc, char *argv[])
{
    void *instance = NULL;
    int code, code1;
    if (argc > 1 && strcmp(argv[1], "--serve") == 0) {
        static const struct resident_ops ops = {end_job, run_source};
        argv[1] = argv[0];
        return resident_serve(argc - 1, argv + 1, &ops);
    }
    code = gsapi_new_instance(&instance, NULL);
    if (code < 0)
        return EXIT_FAILURE;
    code = gsapi_init_with_args(instance, argc, argv);
    if (code >= 0)
        code = end_job(instance);
    code1 = gsapi_exit(instance);
    if (code == 0 || code == gs_error_Quit)
        code = code1;
    gsapi_delete_instance(instance);
    return code == 0 || code == gs_error_Quit ? EXIT_SUCCESS : EXIT_FAILURE;
}
