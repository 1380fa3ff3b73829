#pragma once
// Certificates made by the TLS tests themselves: a test CA and server certificates it
// signs, written as PEM files (keys with mode 0600) into a temporary folder, and an
// `openssl s_server` run on 127.0.0.1 with one of them.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct ServerCertificate {
    std::string certificateFile; // leaf then CA, PEM
    std::string keyFile;
};

class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    bool IsValid() const { return m_key != nullptr; }
    const std::string& Folder() const { return m_folder; }
    const std::string& CaFile() const { return m_caFile; }
    std::string CaPem() const;

    // Issues a certificate for the subject alternative names ("DNS:x", "IP:y"), valid
    // from now + notBeforeDays to now + notAfterDays.
    ServerCertificate Issue(const std::string& name, const std::string& altNames, int notBeforeDays = -1,
                            int notAfterDays = 30);

private:
    void* m_key = nullptr;         // EVP_PKEY
    void* m_certificate = nullptr; // X509
    std::string m_folder;
    std::string m_caFile;
    long m_serial = 1;
};

// One `openssl s_server` on 127.0.0.1 (echoing lines reversed), stopped on destruction.
class OpenSslServer {
public:
    OpenSslServer(const ServerCertificate& certificate, const std::vector<std::string>& extraArguments = {});
    ~OpenSslServer();
    bool IsRunning() const { return m_pid > 0 && m_port != 0; }
    uint16_t Port() const { return m_port; }
    // Everything the server printed so far (with -tlsextdebug: the client's extensions).
    std::string Output() const;
    // Waits until the server has printed the text (it writes after the client's step).
    bool WaitForOutput(const std::string& text, int realMs = 5000) const;

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::string m_outputFile;
};

// Reads a whole file.
std::string ReadTextFile(const std::string& path);
