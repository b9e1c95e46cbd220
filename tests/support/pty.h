#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A pseudo-terminal pair in raw mode, for tests that put the program's serial code on a real tty:
// the code under test opens the slave side by its path, the test plays the device on the master
// side (non-blocking). The slave stays open as well, so the master never sees a hang-up between
// two opens of the port; hangUp() closes both for a device that vanishes.
class Pty {
public:
    using Ms = std::chrono::milliseconds;

    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return m_master >= 0; }
    const std::string& path() const { return m_path; }
    int master() const { return m_master; }
    int slave() const { return m_slave; }

    // Writes every byte (waiting while the tty is full, at most `limit`); false if not all went.
    bool write(std::string_view bytes, Ms limit = Ms(2000)) const;
    bool write(const std::vector<std::uint8_t>& bytes, Ms limit = Ms(2000)) const;
    // What the port wrote: until `want` bytes came or the limit passed.
    std::string read(std::size_t want, Ms limit = Ms(2000)) const;
    // Everything the port writes until it has been quiet for `quiet`, at most `limit`.
    std::string readUntilQuiet(Ms quiet, Ms limit = Ms(2000)) const;
    // Bytes written to the master and not yet read by the slave's opener.
    int queued() const;
    // Closes both sides: the port's tty hangs up.
    void hangUp();
    // Lets go of the test's own hold on the slave side: once the port closes too, the master sees
    // a hang-up.
    void releaseSlave();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};
