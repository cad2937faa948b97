/* Starts a program and times its window from outside, as an X client:
 *   mapped   its top-level window's MapNotify on the root (the window is
 *            viewable; what "xdotool search --onlyvisible" would find)
 *   painted  the first time the window's middle row holds a pixel other
 *            than black (the X server is to be started with a black root,
 *            Xvfb -br, so that an unpainted window reads black)
 *   tree     the program's line "dendrix: tree filled ..." on its standard
 *            error (DENDRIX_START_REPORT=1 asks for it); absent for others
 * Prints "mapped painted tree" in milliseconds from just before the spawn
 * (-1 for what never came) and ends the program.
 *   launch_probe [--tree] PROGRAM [ARGS...] */
#define _GNU_SOURCE
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Whether a row across the middle of the window has a pixel that is not
 * black. */
static int Painted(xcb_connection_t* c, xcb_window_t w)
{
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), NULL);
    if (g == NULL)
        return 0;
    const unsigned width = g->width, height = g->height;
    free(g);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, (int16_t)(height / 2), width, 1, ~0u),
        NULL);
    if (image == NULL)
        return 0;
    const uint8_t* data = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    int painted = 0;
    for (int i = 0; i < length && !painted; ++i)
        painted = data[i] != 0;
    free(image);
    return painted;
}

int main(int argc, char** argv)
{
    int argi = 1, wantTree = 0;
    if (argi < argc && strcmp(argv[argi], "--tree") == 0) {
        wantTree = 1;
        ++argi;
    }
    if (argi >= argc) {
        fprintf(stderr, "usage: launch_probe [--tree] PROGRAM [ARGS...]\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "launch_probe: cannot open the display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL)); /* in effect now */

    int err[2];
    if (pipe(err) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    const double start = Now();
    pid_t child;
    if (posix_spawn(&child, argv[argi], &actions, NULL, argv + argi, environ) != 0) {
        fprintf(stderr, "launch_probe: cannot start %s\n", argv[argi]);
        return 1;
    }
    close(err[1]);

    double mapped = -1, painted = -1, tree = -1;
    xcb_window_t window = 0;
    char line[4096];
    size_t used = 0;
    int open = 1;
    while (Now() - start < 30000 && (painted < 0 || (wantTree && tree < 0))) {
        struct pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {err[0], POLLIN, 0}};
        poll(fds, open ? 2 : 1, mapped >= 0 && painted < 0 ? 1 : 50);
        xcb_generic_event_t* event;
        while ((event = xcb_poll_for_event(c)) != NULL) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped < 0) {
                const xcb_map_notify_event_t* map = (const xcb_map_notify_event_t*)event;
                if (map->event == root && !map->override_redirect) {
                    mapped = Now() - start;
                    window = map->window;
                }
            }
            free(event);
        }
        if (mapped >= 0 && painted < 0 && Painted(c, window))
            painted = Now() - start;
        if (open && (fds[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = read(err[0], line + used, sizeof line - 1 - used);
            if (n <= 0) {
                open = 0;
                continue;
            }
            used += (size_t)n;
            line[used] = '\0';
            char* end;
            while ((end = strchr(line, '\n')) != NULL) {
                *end = '\0';
                if (strncmp(line, "dendrix: tree filled", 20) == 0 && tree < 0)
                    tree = Now() - start;
                used -= (size_t)(end + 1 - line);
                memmove(line, end + 1, used + 1);
            }
            if (used == sizeof line - 1)
                used = 0;
        }
    }
    kill(child, SIGTERM);
    int status;
    waitpid(child, &status, 0);
    printf("%.1f %.1f %.1f\n", mapped, painted, tree);
    xcb_disconnect(c);
    return 0;
}
