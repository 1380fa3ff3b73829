/*
 * Builds a throwaway certificate authority and server certificates with OpenSSL in a temporary
 * folder, as PEM files. It also starts an `openssl s_server` child on a free loopback port,
 * capturing its output in a file that is re-read to see what the server printed. The authority's
 * constructor has to succeed before Issue is called, since Issue signs with the stored CA key and
 * certificate. Serial numbers come from one counter, so the CA and each issued certificate differ.
 * The server counts as running only after it prints ACCEPT within ten seconds.
 */
#include "TlsTestFixtures.h"

#include "NetTestSupport.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace {

EVP_PKEY* NewKey()
{
    // Every key, the CA's and each server's, is a P-256 EC key.
    return EVP_EC_gen("P-256");
}

bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The issuer in the context is what lets "keyid" and "hash" key-identifier values be computed.
    // X509_add_ext stores a copy, so the local extension is freed either way.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    bool ok = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

X509* NewCertificate(EVP_PKEY* key, const char* commonName, long serial, int notBeforeDays, int notAfterDays)
{
    X509* certificate = X509_new();
    // The value 2 selects X.509 version 3, the version that carries extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // The offsets are in days from now, negative meaning the past: -1 and 3650 give validity from
    // a day ago to about ten years ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate), static_cast<long>(notBeforeDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate), static_cast<long>(notAfterDays) * 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    return certificate;
}

bool WritePem(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // True only when one write call stored the whole text.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

std::string CertificatePem(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The text is copied out before BIO_free, since data points into the BIO's memory.
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

std::string KeyPem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // Written with no cipher, so the key file is unencrypted.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

} // namespace

std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TestCertificateAuthority::TestCertificateAuthority()
{
    char folder[] = "/tmp/lumenary-net-tls-XXXXXX";
    // On any failure m_key and m_certificate stay unset, and the folder, once made, is still
    // removed by the destructor.
    if (!mkdtemp(folder))
        return;
    m_folder = folder;
    EVP_PKEY* key = NewKey();
    X509* certificate = NewCertificate(key, "Lumenary Test CA", m_serial++, -1, 3650);
    // Self-signed: issuer equals subject, and the certificate is its own issuer for the
    // extensions.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    bool ok = AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE")
              && AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign")
              && AddExtension(certificate, certificate, NID_subject_key_identifier, "hash")
              && X509_sign(certificate, key, EVP_sha256()) > 0;
    m_caFile = m_folder + "/ca.pem";
    if (!ok || !WritePem(m_caFile, CertificatePem(certificate))) {
        X509_free(certificate);
        EVP_PKEY_free(key);
        return;
    }
    m_key = key;
    m_certificate = certificate;
}

TestCertificateAuthority::~TestCertificateAuthority()
{
    X509_free(static_cast<X509*>(m_certificate));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key));
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

std::string TestCertificateAuthority::CaPem() const
{
    return ReadTextFile(m_caFile);
}

// The name becomes the common name and the file names, so issuing the same name twice overwrites
// the files. altNames uses OpenSSL's configuration syntax for subjectAltName and is left out when
// empty.
ServerCertificate TestCertificateAuthority::Issue(const std::string& name, const std::string& altNames,
                                                  int notBeforeDays, int notAfterDays)
{
    auto* caKey = static_cast<EVP_PKEY*>(m_key);
    auto* ca = static_cast<X509*>(m_certificate);
    EVP_PKEY* key = NewKey();
    X509* certificate = NewCertificate(key, name.c_str(), m_serial++, notBeforeDays, notAfterDays);
    X509_set_issuer_name(certificate, X509_get_subject_name(ca));
    AddExtension(certificate, ca, NID_basic_constraints, "CA:FALSE");
    AddExtension(certificate, ca, NID_ext_key_usage, "serverAuth");
    AddExtension(certificate, ca, NID_authority_key_identifier, "keyid");
    if (!altNames.empty())
        AddExtension(certificate, ca, NID_subject_alt_name, altNames.c_str());
    X509_sign(certificate, caKey, EVP_sha256());
    ServerCertificate files{m_folder + "/" + name + ".pem", m_folder + "/" + name + ".key"};
    // The certificate file holds the server certificate followed by the CA, so the server presents
    // the chain.
    WritePem(files.certificateFile, CertificatePem(certificate) + CertificatePem(ca));
    WritePem(files.keyFile, KeyPem(key));
    X509_free(certificate);
    EVP_PKEY_free(key);
    return files;
}

OpenSslServer::OpenSslServer(const ServerCertificate& certificate, const std::vector<std::string>& extraArguments)
{
    // A free loopback port: bound once by the test, then handed to the server.
    uint16_t port = 0;
    // The probe only finds a port; it is closed so that s_server can bind that port itself.
    int probe = RawListen(AF_INET, SOCK_STREAM, port);
    if (probe < 0)
        return;
    close(probe);
    // The port in the name keeps servers with the same certificate from sharing an output file.
    m_outputFile = certificate.certificateFile + "." + std::to_string(port) + ".out";

    // -rev makes s_server send back each received line reversed; -tlsextdebug prints the TLS
    // extensions it sees.
    std::vector<std::string> arguments = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                          "-cert", certificate.certificateFile, "-key", certificate.keyFile,
                                          "-rev", "-tlsextdebug"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, and standard error goes to the same file as standard output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawnp looks up "openssl" on PATH.
    int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return;
    m_pid = pid;
    // The server prints "ACCEPT" once it listens.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Re-reads the output every 5 ms. An early exit clears m_pid so the destructor does not signal
    // a reaped pid; on a time-out m_pid stays set and m_port stays 0.
    while (std::chrono::steady_clock::now() < deadline) {
        if (Output().find("ACCEPT") != std::string::npos) {
            m_port = port;
            return;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

OpenSslServer::~OpenSslServer()
{
    if (m_pid > 0) {
        // SIGTERM, then a blocking waitpid to reap the child.
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

std::string OpenSslServer::Output() const
{
    return ReadTextFile(m_outputFile);
}

bool OpenSslServer::WaitForOutput(const std::string& text, int realMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    // Searches everything printed so far, so text from before the call also matches.
    while (Output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
