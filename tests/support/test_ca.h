// A certificate authority made at test time with the openssl command, and
// a server certificate it signed for localhost and 127.0.0.1: what a test
// of TLS serves and trusts, never a file kept in the tree.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace testing_support {

struct TestCa {
    std::string caFile, certFile, keyFile;
};

inline TestCa MakeTestCa(const TempFolder &dir)
{
    const TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    std::ofstream(dir / "ext.cnf") << "subjectAltName = DNS:localhost, IP:127.0.0.1\n";
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         dir / "ca.key", "-out", ca.caFile, "-days", "2", "-subj", "/CN=cnet test CA"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         ca.keyFile, "-out", dir / "server.csr", "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", dir / "server.csr", "-CA", ca.caFile, "-CAkey", dir / "ca.key",
         "-CAcreateserial", "-out", ca.certFile, "-days", "2", "-extfile", dir / "ext.cnf"},
    };
    for (const auto &step : steps) {
        std::vector<std::string> argv = step;
        argv[0] = "/usr/bin/openssl";
        const RunResult r = Run(argv);
        if (r.status != 0) throw std::runtime_error("openssl " + step[1] + " failed: " + r.err);
    }
    return ca;
}

}  // namespace testing_support
