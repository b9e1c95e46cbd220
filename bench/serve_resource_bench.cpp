// What `tavrin-cli serve` costs while it watches a supply at 10 Hz for the engines a lab runs:
// its CPU time and resident memory over a long run (an hour is the figure asked for), the time
// a scrape of /metrics takes, and the rate of readings that reach an MQTT subscriber.
//
// It starts psu-sim (a 6 ohm load, output on), Mosquitto on a loopback port, a mosquitto_sub
// that counts readings, and `tavrin-cli serve --metrics ... --mqtt ... --interval 0.1`, then
// scrapes /metrics once a second, as Prometheus would, and reads /proc/<pid>/stat and status.
//
//   serve_resource_bench [--duration SECONDS] [--interval SECONDS] [--no-mqtt]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Binds to port 0, so the kernel picks an unused loopback port, and reads the number back with
// getsockname(). The socket is closed before returning so that the child given this number can
// bind it. Returns 0 when the bind or the query fails.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Starts argv with its standard output on a pipe (when `out` is given) and its standard error
// in /dev/null.
pid_t spawn(const std::vector<std::string>& argv, int* out = nullptr) {
    // Both ends stay -1 without `out`; a failed pipe() gives -1 before anything is forked.
    int pipeFds[2] = {-1, -1};
    if (out != nullptr && ::pipe(pipeFds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // execvp() wants a null-terminated array of char pointers. They point into the child's
        // copy of argv, which lives until the new program replaces it.
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // Once descriptor 1 refers to the pipe, the two original descriptors are surplus. Closing
        // them leaves standard output as the child's one hold on the write end, so the reader sees
        // the end of the data when the child exits.
        if (out != nullptr) {
            ::dup2(pipeFds[1], 1);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        std::FILE* devNull = std::fopen("/dev/null", "w");
        if (devNull != nullptr)
            ::dup2(::fileno(devNull), 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // The parent must give up its copy of the write end, or its reads would never return 0 after
    // the child has gone. The read end now belongs to the caller.
    if (out != nullptr) {
        ::close(pipeFds[1]);
        *out = pipeFds[0];
    }
    // A failed fork() also comes back as -1, which stop() ignores.
    return pid;
}

// Asks the process to end and waits for it, so that it is gone on return. The check on pid
// matters: kill() takes 0 as the caller's own process group and -1 as every process it may signal,
// and the broker and subscriber stay -1 with --no-mqtt.
void stop(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Reads one byte at a time so that nothing after the line end is taken from the pipe. The line end
// is dropped. At the end of the data or on an error it returns what came so far, which is an empty
// string for a child that printed nothing.
std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// One GET /metrics; the whole answer, or nothing when the connection failed.
std::optional<std::string> scrape(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return;
    // without it SIGPIPE would end the benchmark. A partial send counts as a failure.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return std::nullopt;
    }
    std::string answer;
    char buffer[4096];
    ssize_t n = 0;
    // The length of the answer is not parsed: the loop runs until the server closes the connection
    // or recv() fails, so the measured scrape time includes that close.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

// Takes the first sample with labels: in a line such as name{a="b"} 42 it returns 42. The line end
// before the name keeps out comment lines and longer names that end in it, and the brace keeps out
// names that merely start with it. Returns -1 when there is no such line.
double sampleOf(const std::string& page, const std::string& name) {
    const std::size_t at = page.find("\n" + name + "{");
    if (at == std::string::npos)
        return -1;
    const std::size_t space = page.find("} ", at);
    return std::atof(page.c_str() + space + 2);
}

// CPU seconds (user and system) and resident kB of a process.
struct Usage {
    double cpuSeconds = 0;
    long rssKb = 0;
};

Usage usageOf(pid_t pid) {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces, start after its ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // The process number and command name, fields 1 and 2, are cut off already, so counting starts
    // at 3. Fields 14 and 15 are user and system time in clock ticks: at 100 ticks per second, 150
    // and 50 make 2.00 s.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    usage.cpuSeconds =
        static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // atol() skips the blanks after the colon and stops at the unit, so "VmRSS:   5120 kB"
        // gives 5120.
        if (line.rfind("VmRSS:", 0) == 0)
            usage.rssKb = std::atol(line.c_str() + 6);
    }
    return usage;
}

// Works on its own copy, as it sorts. The rank is rounded down without interpolation: of five
// values, p 0.5 takes index 2, p 0.99 index 3 (from 3.96) and p 1.0 index 4. No values give 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    double duration = 60;
    std::string interval = "0.1";
    bool mqtt = true;
    // An option that needs a value but stands last fails the i + 1 < argc test and ends in the
    // usage message.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--duration" && i + 1 < argc)
            duration = std::atof(argv[++i]);
        else if (arg == "--interval" && i + 1 < argc)
            interval = argv[++i];
        else if (arg == "--no-mqtt")
            mqtt = false;
        else {
            std::fprintf(stderr,
                         "usage: %s [--duration SECONDS] [--interval SECONDS] [--no-mqtt]\n",
                         argv[0]);
            return 2;
        }
    }

    int simOut = -1;
    const pid_t sim = spawn({TAVRIN_PSU_SIM_PATH, "--output-on", "--load-ohms", "6"}, &simOut);
    // Blocks until the simulator has printed its port, so the port is there before serve is
    // started on it.
    const std::string portLine = readLine(simOut);
    if (portLine.rfind("port: ", 0) != 0) {
        std::fprintf(stderr, "psu-sim did not start\n");
        return 1;
    }
    const std::string port = portLine.substr(6);

    pid_t broker = -1;
    pid_t subscriber = -1;
    const int brokerPort = freePort();
    std::atomic<long> published{0};
    std::thread counter;
    std::vector<std::string> serveArgs{TAVRIN_CLI_PATH, "--port", port, "serve", "--metrics"};
    const int metricsPort = freePort();
    serveArgs.push_back("127.0.0.1:" + std::to_string(metricsPort));
    serveArgs.insert(serveArgs.end(), {"--interval", interval, "--supply-name", "bench"});
    if (mqtt) {
        broker = spawn({"mosquitto", "-p", std::to_string(brokerPort)});
        // Gives the broker time to listen before the subscriber and serve connect.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        int subOut = -1;
        subscriber = spawn({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(brokerPort),
                            "-t", "tavrin/bench/reading"},
                           &subOut);
        // Counts one reading per line that mosquitto_sub prints. The thread ends when the pipe
        // does, and it uses `published` by reference, so it must be joined before main() returns.
        counter = std::thread([subOut, &published] {
            char buffer[8192];
            ssize_t n = 0;
            while ((n = ::read(subOut, buffer, sizeof buffer)) > 0)
                published += std::count(buffer, buffer + n, '\n');
        });
        serveArgs.insert(serveArgs.end(), {"--mqtt", "127.0.0.1:" + std::to_string(brokerPort)});
    }
    const pid_t serve = spawn(serveArgs);

    std::vector<double> scrapeMs;
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    std::optional<Usage> settled; // after 10 s: the program's own start is not counted
    Clock::time_point settledAt;
    long settledPublished = 0;
    double settledReadings = 0;
    long maxRss = 0;
    double lastReadings = 0;
    double nextReport = 600;
    while (std::chrono::duration<double>(Clock::now() - start).count() < duration) {
        // The deadline advances by whole seconds from the start, so the time a scrape takes does
        // not add up into drift.
        next += std::chrono::seconds(1);
        std::this_thread::sleep_until(next);
        const Clock::time_point before = Clock::now();
        const auto page = scrape(metricsPort);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const Usage usage = usageOf(serve);
        // A refused connection or another status gives no sample and keeps the last good count of
        // readings.
        if (page && page->rfind("HTTP/1.1 200", 0) == 0) {
            scrapeMs.push_back(ms);
            lastReadings = sampleOf(*page, "tavrin_readings_total");
        }
        // The baseline is taken once, all of it in the same round, so that the later differences
        // cover the same span.
        if (!settled && elapsed >= 10) {
            settled = usage;
            settledAt = Clock::now();
            settledPublished = published.load();
            settledReadings = lastReadings;
        }
        if (settled)
            maxRss = std::max(maxRss, usage.rssKb);
        if (elapsed >= nextReport) {
            std::fprintf(stderr, "%.0f s: RSS %ld kB\n", elapsed, usage.rssKb);
            nextReport += 600;
        }
    }
    // Read while serve still runs, before stop() ends it.
    const Usage end = usageOf(serve);
    const double span = std::chrono::duration<double>(Clock::now() - settledAt).count();
    std::printf("tavrin-cli serve --metrics --mqtt%s --interval %s, %.0f s (figures from 10 s on, "
                "%.0f s)\n",
                mqtt ? "" : " (off)", interval.c_str(), duration, span);
    if (settled) {
        // For example, 1.5 s of CPU time over a span of 50 s is 3.00 %.
        std::printf("CPU: %.2f %% of one core (%.2f s over %.0f s)\n",
                    (end.cpuSeconds - settled->cpuSeconds) / span * 100,
                    end.cpuSeconds - settled->cpuSeconds, span);
        std::printf("RSS: %ld kB at 10 s, %ld kB at the end, %ld kB at most\n", settled->rssKb,
                    end.rssKb, maxRss);
        // Both rates are differences of counts: 105 readings at the baseline and 605 at the end,
        // 50 s later, make 10.0 per second.
        std::printf("readings: %.1f per second; MQTT readings heard: %.1f per second\n",
                    (lastReadings - settledReadings) / span,
                    static_cast<double>(published.load() - settledPublished) / span);
    }
    std::printf("scrape: %zu, median %.3f ms, p99 %.3f ms, max %.3f ms\n", scrapeMs.size(),
                percentile(scrapeMs, 0.5), percentile(scrapeMs, 0.99), percentile(scrapeMs, 1.0));
    // The subscriber must be stopped before the join: its exit closes the pipe, which is what ends
    // the counting thread. The simulator goes last, as serve has its port open.
    stop(serve);
    stop(subscriber);
    stop(broker);
    if (counter.joinable())
        counter.join();
    stop(sim);
    return 0;
}
