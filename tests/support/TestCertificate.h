// A self-signed certificate for 127.0.0.1, made at test time, for fake HTTPS
// servers of the tests.
#pragma once

#include <filesystem>

struct TestCertificate {
    std::filesystem::path certFile;  // PEM; also the CA bundle that trusts it
    std::filesystem::path keyFile;   // PEM
};

// Writes "<name>.crt" and "<name>.key" into `folder`.
TestCertificate MakeTestCertificate(const std::filesystem::path& folder, const char* name);
