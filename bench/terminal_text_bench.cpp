// Cost of rendering received blocks for the terminal page's receive display, per view and kind of
// data, without any widget: what ReceiveDisplay::received() and the frame's take() cost per MB.
// Blocks are 1024 bytes (the most one read delivers); an update is taken every 16 blocks. Times
// are the thread's CPU time, so that other work on a shared machine does not count.
// Usage: terminal_text_bench [megabytes=64]
#include "panels/receive_display.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <vector>

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Data {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

// Replies of the text command set: short lines ending in CR LF.
Data shortLines() {
    Data d{"short CR LF lines", {}};
    const std::string line = "VOUT1? 12.00 IOUT1? 1.234\r\n";
    while (d.bytes.size() < (1u << 20))
        d.bytes.insert(d.bytes.end(), line.begin(), line.end());
    return d;
}

// A device that sends printable bytes and never a line end.
Data noLineEnds() {
    Data d{"no line ends", {}};
    for (std::size_t i = 0; i < (1u << 20); ++i)
        d.bytes.push_back(static_cast<std::uint8_t>(0x20 + (i * 7) % 90));
    return d;
}

// Every byte value, zero and line ends included.
Data binary() {
    Data d{"binary (all values)", {}};
    for (std::size_t i = 0; i < (1u << 20); ++i)
        d.bytes.push_back(static_cast<std::uint8_t>((i * 31 + 7) % 251));
    return d;
}

const char* viewName(ReceiveDisplay::View view) {
    switch (view) {
    case ReceiveDisplay::View::Text:
        return "text";
    case ReceiveDisplay::View::Hex:
        return "hex";
    case ReceiveDisplay::View::Modbus:
        return "modbus";
    }
    return "";
}

void run(ReceiveDisplay::View view, const Data& data, std::size_t megabytes) {
    constexpr std::size_t kBlock = 1024;
    constexpr std::size_t kBlocksPerFrame = 16;
    ReceiveDisplay display;
    if (view == ReceiveDisplay::View::Hex)
        display.setHex(true);
    if (view == ReceiveDisplay::View::Modbus)
        display.setModbus(true);
    (void)display.take();

    const std::size_t total = megabytes << 20;
    std::size_t offset = 0;
    std::size_t blocks = 0;
    std::size_t shown = 0;
    std::size_t clears = 0;
    const double start = cpuSeconds();
    for (std::size_t done = 0; done < total; done += kBlock) {
        if (offset + kBlock > data.bytes.size())
            offset = 0;
        display.received(data.bytes.data() + offset, kBlock);
        offset += kBlock;
        if (++blocks % kBlocksPerFrame == 0) {
            const DisplayUpdate update = display.take();
            shown += update.append.size();
            clears += update.clear ? 1 : 0;
        }
    }
    const double seconds = cpuSeconds() - start;
    std::printf("%-7s %-20s %7.2f ms/MB %8.0f MB/s   %6.2f chars shown per byte, %zu clears\n",
                viewName(view), data.name, 1000.0 * seconds / static_cast<double>(megabytes),
                static_cast<double>(megabytes) / seconds,
                static_cast<double>(shown) / static_cast<double>(total), clears);
}

// "Receive as Hex" clicked with the most the display holds: one re-rendering of 1 MiB.
void rerender(const Data& data) {
    ReceiveDisplay display;
    display.received(data.bytes.data(), data.bytes.size());
    (void)display.take();
    bool hex = false;
    constexpr int kRounds = 20;
    const double start = cpuSeconds();
    std::size_t shown = 0;
    for (int i = 0; i < kRounds; ++i) {
        hex = !hex;
        display.setHex(hex);
        shown += display.take().append.size();
    }
    const double seconds = cpuSeconds() - start;
    std::printf("toggle  %-20s %7.2f ms per re-rendering of 1 MiB held (%zu chars)\n", data.name,
                1000.0 * seconds / kRounds, shown / kRounds);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
    if (megabytes == 0)
        return 1;
    const Data sets[] = {shortLines(), noLineEnds(), binary()};
    for (const auto view :
         {ReceiveDisplay::View::Text, ReceiveDisplay::View::Hex, ReceiveDisplay::View::Modbus}) {
        for (const Data& data : sets)
            run(view, data, megabytes);
    }
    // The binary set holds little text: each block's text ends at its first zero byte.
    rerender(sets[0]);
    rerender(sets[1]);
    return 0;
}
