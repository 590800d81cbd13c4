// Windows has no pseudo-terminals: cnet-sim serves --tcp or --port COMn
// there. The option stays, with a clear refusal.

#include <system_error>

#include "sim/transport.h"

namespace cnetsim {

std::unique_ptr<Transport> OpenPty(asio::io_context &, Line &)
{
    throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                            "pseudo-terminals need a POSIX system; serve --tcp or --port COMn");
}

}  // namespace cnetsim
