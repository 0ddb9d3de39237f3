// Times one start of a program, from just before the exec:
//   startup_timer mapped PROGRAM ARGS...  until its first top-level window is
//                                         mapped on the X server ($DISPLAY);
//                                         the program is then ended
//   startup_timer exit PROGRAM ARGS...    until it exits
// Prints the milliseconds on stdout. Without a window manager the program's
// windows are children of the root, so the root's structure events show the
// map itself rather than a manager's reaction to it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTimeoutMs = 20000;

pid_t Start(char** argv) {
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp(argv[0], argv);
        _exit(127);
    }
    return child;
}

double Milliseconds(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

int TimeExit(char** argv) {
    const auto start = Clock::now();
    const pid_t child = Start(argv);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "startup_timer: %s did not exit cleanly\n", argv[0]);
        return 1;
    }
    std::printf("%.3f\n", Milliseconds(start));
    return 0;
}

int TimeMapped(char** argv) {
    int screenNumber = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "startup_timer: cannot reach the X server\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(x, screens.data->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(x, cookie)) {
        std::free(error);
        std::fprintf(stderr, "startup_timer: cannot watch the root window\n");
        return 1;
    }

    const auto start = Clock::now();
    const pid_t child = Start(argv);
    if (child < 0)
        return 1;
    bool mapped = false;
    while (!mapped) {
        const double left = kTimeoutMs - Milliseconds(start);
        pollfd watch{xcb_get_file_descriptor(x), POLLIN, 0};
        if (left <= 0 || poll(&watch, 1, static_cast<int>(left)) <= 0)
            break;
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect) {
                mapped = true;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(x))
            break;
    }
    const double elapsed = Milliseconds(start);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    xcb_disconnect(x);
    if (!mapped) {
        std::fprintf(stderr, "startup_timer: %s mapped no window\n", argv[0]);
        return 1;
    }
    std::printf("%.3f\n", elapsed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_timer mapped|exit PROGRAM ARGS...\n");
        return 2;
    }
    if (std::strcmp(argv[1], "mapped") == 0)
        return TimeMapped(argv + 2);
    if (std::strcmp(argv[1], "exit") == 0)
        return TimeExit(argv + 2);
    std::fprintf(stderr, "startup_timer: unknown mode %s\n", argv[1]);
    return 2;
}
