#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "sim/line_session.h"
#include "sim/transport.h"

namespace cnetsim {
namespace {

using Session = LineSession<asio::posix::stream_descriptor>;

[[noreturn]] void Fail(const char *what) { throw std::system_error(errno, std::generic_category(), what); }

class PtyTransport : public Transport {
public:
    PtyTransport(asio::io_context &io, Line &line)
    {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0) Fail("posix_openpt");
        asio::posix::stream_descriptor stream(io, master);  // owns the descriptor from here
        if (grantpt(master) != 0 || unlockpt(master) != 0) Fail("grantpt/unlockpt");
        const char *name = ptsname(master);
        if (!name) Fail("ptsname");
        path_ = name;
        // Holding the slave side open keeps the master readable while no
        // host has the device open (else it reads EIO between hosts), and
        // lets the line be made raw before any host arrives.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0) Fail("open pty slave");
        MakeRaw(slave_);
        session_ = std::make_shared<Session>(std::move(stream), line);
        session_->Start();
    }

    ~PtyTransport() override
    {
        session_->Close();
        close(slave_);
    }

    std::string Address() const override { return path_; }

private:
    static void MakeRaw(int fd)
    {
        termios mode{};
        if (tcgetattr(fd, &mode) != 0) Fail("tcgetattr");
        cfmakeraw(&mode);
        if (tcsetattr(fd, TCSANOW, &mode) != 0) Fail("tcsetattr");
    }

    std::string path_;
    int slave_ = -1;
    std::shared_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<Transport> OpenPty(asio::io_context &io, Line &line)
{
    return std::make_unique<PtyTransport>(io, line);
}

}  // namespace cnetsim
