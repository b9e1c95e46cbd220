// psu-sim: a simulated supply on a pseudo-terminal, for tests and for trying the
// program without hardware. See --help.
#include "sim/sim_options.h"
#include "sim/sim_server.h"

#include "tavrin_version.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_stopWrite = -1;

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_stopWrite, &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    if (!parseSimOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "psu-sim: %s\nTry psu-sim --help\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(simUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("psu-sim %s\n", kTavrinVersion);
        return 0;
    }

    // The signal handler only wakes the loop through this pipe; the loop then ends and
    // the destructors remove the link.
    int stopPipe[2];
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("psu-sim: pipe");
        return 1;
    }
    g_stopWrite = stopPipe[1];
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    {
        SimServer server(options);
        if (!server.open(error)) {
            std::fprintf(stderr, "psu-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("port: %s\n", server.portName().c_str());
        std::fflush(stdout);
        server.run(stopPipe[0]);
        std::fprintf(stderr, "%s\n", server.summary().c_str());
    }
    close(stopPipe[0]);
    close(stopPipe[1]);
    return 0;
}
