#include "tests/support/FakePlatform.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "tests/support/TestEnv.h"

namespace {

// Each of these is set to Address() while an instance lives.
const char* const EndpointVariables[] = {
    "ZIBU_ENDPOINT_API",  "ZIBU_ENDPOINT_LIVE",     "ZIBU_ENDPOINT_PASSPORT", "ZIBU_ENDPOINT_SPACE",
    "ZIBU_ENDPOINT_MAIN", "ZIBU_ENDPOINT_LIVEROOM", "ZIBU_ENDPOINT_POST",     "ZIBU_ENDPOINT_SITE",
};

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // For the self-signed CA, the issuer passed in is the certificate itself.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("cannot make a certificate extension");
    // X509_add_ext keeps its own copy, so the local extension is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial)
{
    CertPtr cert(X509_new(), X509_free);
    // Version value 2 means an X.509 v3 certificate, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago to a day ahead, so small clock differences don't make it not yet
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
    // Without an issuer the certificate is self-signed: its own subject is its issuer name and its
    // own key signs it.
    X509* signer = issuer ? issuer : cert.get();
    if (!issuer) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        // The IP subject-alternative name lets a client that checks the host accept 127.0.0.1.
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

void WritePem(const std::filesystem::path& file, X509* cert, EVP_PKEY* key)
{
    FILE* out = std::fopen(file.c_str(), "w");
    if (!out) throw std::runtime_error("cannot write " + file.string());
    if (cert) PEM_write_X509(out, cert);
    // The key is written unencrypted, so the server loads it without a passphrase.
    if (key) PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
}

}  // namespace

std::string FakePlatform::Request::Header(const std::string& name) const
{
    // Names compare without regard to case and the first match wins; a missing header gives an
    // empty string, which looks the same as an empty value.
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

std::string FakePlatform::Request::Query(const std::string& name) const
{
    // When a query key repeats, multimap::find returns one of its values.
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

FakePlatform::FakePlatform() : FakePlatform(Options{}) {}

FakePlatform::FakePlatform(Options options)
{
    // The counter gives each instance its own folder, so fakes made in one test process never
    // share certificate files.
    static std::atomic<int> instances{0};
    m_folder = testenv::Home() / ("fake-platform-" + std::to_string(instances++));
    std::filesystem::create_directories(m_folder);

    KeyPtr caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    KeyPtr serverKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    // A key that could not be made throws here, before any file is written.
    if (!caKey || !serverKey) throw std::runtime_error("cannot make test keys");
    CertPtr ca = MakeCert(caKey.get(), "Zibu Test CA", nullptr, nullptr, 1);
    CertPtr server = MakeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2);
    m_caFile = m_folder / "ca.crt";
    WritePem(m_caFile, ca.get(), nullptr);
    WritePem(m_folder / "server.crt", server.get(), nullptr);
    WritePem(m_folder / "server.key", nullptr, serverKey.get());

    m_server =
        std::make_unique<httplib::SSLServer>((m_folder / "server.crt").c_str(), (m_folder / "server.key").c_str());
    if (!m_server->is_valid()) throw std::runtime_error("the fake platform cannot load its certificate");
    // A very large count keeps reused connections from being closed for having served too many
    // requests.
    m_server->set_keep_alive_max_count(100000);
    m_server->set_keep_alive_timeout(options.keepAliveSeconds);
    auto serve = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
    m_server->Get(".*", serve);
    m_server->Post(".*", serve);
    // Binding before listening yields the port, so Address() works before the constructor ends.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("the fake platform cannot bind");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // The library's stop does nothing before the listen loop runs.
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    for (const char* name : EndpointVariables) {
        // Earlier values are saved for the destructor to put back; variables that were unset are
        // simply unset again.
        if (const char* old = std::getenv(name)) m_savedEnvironment[name] = old;
        setenv(name, Address().c_str(), 1);
    }
    if (const char* old = std::getenv("ZIBU_CA_FILE")) m_savedEnvironment["ZIBU_CA_FILE"] = old;
    setenv("ZIBU_CA_FILE", m_caFile.c_str(), 1);
}

FakePlatform::~FakePlatform()
{
    // Release comes first so that handlers waiting out a delay wake up and stop and join don't
    // have to wait for them.
    Release();
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    for (const char* name : EndpointVariables) unsetenv(name);
    unsetenv("ZIBU_CA_FILE");
    // Unsetting every variable and then restoring the saved ones leaves the environment as it was
    // before construction.
    for (const auto& [name, value] : m_savedEnvironment) setenv(name.c_str(), value.c_str(), 1);
}

std::string FakePlatform::Address() const
{
    return "https://127.0.0.1:" + std::to_string(m_port);
}

void FakePlatform::Script(const std::string& path, Reply reply)
{
    // The reply is copied into the lambda, so every request to the path gets the same reply.
    Script(path, [reply](const Request&) { return reply; });
}

void FakePlatform::Script(const std::string& path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    // A later Script on the same path replaces the earlier handler.
    m_handlers[path] = std::move(handler);
}

FakePlatform::Reply FakePlatform::Json(const std::string& body)
{
    Reply reply;
    reply.body = body;
    return reply;
}

FakePlatform::Reply FakePlatform::Status(int status, const std::string& body, const std::string& contentType)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = contentType;
    return reply;
}

FakePlatform::Reply FakePlatform::Reply::Delayed(std::chrono::milliseconds by) const
{
    Reply reply = *this;
    reply.delay = by;
    return reply;
}

FakePlatform::Reply FakePlatform::Reply::Dropped() const
{
    Reply reply = *this;
    reply.drop = true;
    return reply;
}

std::vector<FakePlatform::Request> FakePlatform::Requests()
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can inspect it while requests keep arriving.
    return m_requests;
}

std::vector<FakePlatform::Request> FakePlatform::RequestsTo(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    std::vector<Request> out;
    for (const Request& request : m_requests)
        if (request.path == path) out.push_back(request);
    return out;
}

void FakePlatform::ClearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void FakePlatform::Release()
{
    {
        std::lock_guard lock(m_mutex);
        // The flag is never reset, so every later delay also ends at once.
        m_releasedFlag = true;
    }
    m_released.notify_all();
}

void FakePlatform::Serve(const httplib::Request& req, httplib::Response& res)
{
    Request request;
    request.method = req.method;
    request.path = req.path;
    request.target = req.target;
    request.body = req.body;
    for (const auto& [key, value] : req.params) request.query.emplace(key, value);
    for (const auto& [key, value] : req.headers) request.headers.emplace(key, value);
    request.remotePort = req.remote_port;

    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // The request is recorded before the lookup, so unscripted requests show up in Requests()
        // too.
        m_requests.push_back(request);
        auto it = m_handlers.find(req.path);
        // The handler is copied out and called after the lock is released, so a handler may call
        // Script or Requests itself without a deadlock.
        if (it != m_handlers.end()) handler = it->second;
    }
    if (!handler) {
        res.status = 404;
        res.set_content("not scripted", "text/plain");
        return;
    }
    Reply reply = handler(request);
    if (reply.delay.count() > 0) {
        std::unique_lock lock(m_mutex);
        // Through the predicate, a Release made before or during the wait ends it; otherwise the
        // wait lasts the full delay.
        m_released.wait_for(lock, reply.delay, [this] { return m_releasedFlag; });
    }
    for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
    res.status = reply.status;
    if (reply.drop) {
        // The provider gives up before the first byte of the body, so the
        // library ends the connection after the headers.
        res.set_content_provider(reply.body.size() + 16, reply.contentType.c_str(),
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    // The content type is the reply's own: application/json unless the scripted Reply changed it.
    res.set_content(reply.body, reply.contentType.c_str());
}
