/*
 * Encrypts and decrypts values for the current user with AES-256-GCM and frames each result as
 * magic, version byte, 12-byte nonce, ciphertext and 16-byte tag. Protect and Unprotect both get
 * their key from GetKey, which caches it in m_key under m_mutex. GetKey tries the Secret Service
 * when the key store allows it, then the key file. If neither has a key, it makes a random one and
 * stores it in the Secret Service if that answered, else in the key file. Unprotect retries with
 * the key file's key when the cached key fails. Every local copy of a key is wiped with
 * OPENSSL_cleanse after use.
 */
#include "platform/linux/LinuxDataProtection.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Files.h"
#include "base/Log.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// 0x89 keeps the magic out of any printable text, so a clear value of an
// older release can never look framed.
constexpr char Magic[4] = {'\x89', 'Z', 'D', 'P'};
// Unprotect rejects any other version byte before decrypting, and the byte is also authenticated.
constexpr uint8_t Version = 1;
// 4 magic bytes plus the version byte make 5, so a frame adds 5 + 12 + 16 = 33 bytes: a 10-byte
// value is stored as 43.
constexpr size_t HeaderSize = sizeof Magic + 1;
constexpr size_t NonceSize = 12;
constexpr size_t TagSize = 16;

const SecretSchema* KeySchema()
{
    // Built once on first use; the attribute list ends with a null-named entry, and the key is
    // filed under "purpose" = KeyPurpose.
    static const SecretSchema schema = {
        "org.kivgroup.zibu.DataProtection",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}
constexpr const char* KeyPurpose = "cookies-key";

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Each byte becomes two lowercase digits, high nibble first (0xA7 gives "a7"), so a 32-byte key
// gives the 64 characters FromHex requires.
std::string ToHex(const LinuxDataProtection::Key& key)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : key) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

std::optional<LinuxDataProtection::Key> FromHex(const char* hex)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    // Only exactly 64 lowercase hex digits are accepted; null, a wrong length or an uppercase
    // digit all give nothing.
    if (!hex || std::strlen(hex) != 64) return std::nullopt;
    LinuxDataProtection::Key key{};
    for (size_t i = 0; i < key.size(); ++i) {
        int high = nibble(hex[2 * i]);
        int low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        key[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return key;
}

std::optional<LinuxDataProtection::Key> RandomKey()
{
    LinuxDataProtection::Key key{};
    // RAND_bytes reports success only with 1; anything else leaves no key.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
    return key;
}

}  // namespace

LinuxDataProtection::LinuxDataProtection(KeyStore keyStore, fs::path keyFile)
    : m_keyStore(keyStore), m_keyFile(std::move(keyFile))
{
}

fs::path LinuxDataProtection::DefaultKeyFile()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    fs::path base;
    // Only an absolute XDG_DATA_HOME is used; a relative or unset one falls back to
    // $HOME/.local/share, or /tmp/.local/share without HOME.
    if (dataHome && dataHome[0] == '/') {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home ? home : "/tmp") / ".local" / "share";
    }
    return base / "zibu" / "protection.key";
}

bool LinuxDataProtection::IsProtected(const std::string& stored) const
{
    // Checks the magic only; Unprotect checks the length and version itself.
    return stored.size() >= sizeof Magic && std::memcmp(stored.data(), Magic, sizeof Magic) == 0;
}

std::optional<std::string> LinuxDataProtection::Protect(const std::string& plain)
{
    std::optional<Key> key = GetKey();
    if (!key) {
        Log(LogError, "[DataProtection]No protection key");
        return std::nullopt;
    }
    // Keeps the int casts of sizes passed to OpenSSL from overflowing.
    if (plain.size() > static_cast<size_t>(INT_MAX) - 64) return std::nullopt;

    // Nonce, ciphertext and tag are written in place, so plain of 10 bytes fills out[5..16],
    // out[17..26] and out[27..42].
    std::string out(HeaderSize + NonceSize + plain.size() + TagSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(bytes, Magic, sizeof Magic);
    bytes[sizeof Magic] = Version;
    unsigned char* nonce = bytes + HeaderSize;
    unsigned char* cipher = nonce + NonceSize;
    unsigned char* tag = cipher + plain.size();

    CipherPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // The chain stops at the first failing step. The IV length is set before key and nonce are
    // given, and GCM's final step adds no bytes beyond the ciphertext.
    bool ok = ctx && RAND_bytes(nonce, NonceSize) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce) == 1 &&
              // The header is authenticated too, so a changed version byte fails.
              EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes, HeaderSize) == 1 &&
              EVP_EncryptUpdate(ctx.get(), cipher, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), cipher + length, &length) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag) == 1;
    // Wipes the local copy only; the cached m_key stays for later calls.
    OPENSSL_cleanse(key->data(), key->size());
    if (!ok) {
        Log(LogError, "[DataProtection]Encryption failed");
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> LinuxDataProtection::Unprotect(const std::string& stored)
{
    // The 33-byte minimum keeps Decrypt's ciphertext size from underflowing; exactly 33 bytes is a
    // valid empty value.
    if (!IsProtected(stored) || stored.size() < HeaderSize + NonceSize + TagSize) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(stored.data());
    if (bytes[sizeof Magic] != Version) return std::nullopt;
    std::optional<Key> key = GetKey();
    if (!key) return std::nullopt;
    std::optional<std::string> plain = Decrypt(stored, *key);
    OPENSSL_cleanse(key->data(), key->size());
    // A decrypted value stands. In FileOnly mode the key already came from the file, so a failure
    // is final.
    if (plain || m_keyStore != KeyStore::SecretServiceThenFile) return plain;

    // A session without a keyring seals with the key file's key; a later
    // session whose keyring answers must still read those values.
    Key fileKey{};
    {
        std::lock_guard lock(m_mutex);
        // The file is read under the lock because GetKey may write it at the same time; a missing,
        // damaged or unusable file ends the retry.
        if (ReadKeyFile(fileKey) != FileState::Valid) return std::nullopt;
    }
    plain = Decrypt(stored, fileKey);
    OPENSSL_cleanse(fileKey.data(), fileKey.size());
    return plain;
}

std::optional<std::string> LinuxDataProtection::Decrypt(const std::string& stored, const Key& key)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(stored.data());
    const unsigned char* nonce = bytes + HeaderSize;
    const unsigned char* cipher = nonce + NonceSize;
    // The stored size minus the 33 framing bytes: 43 stored bytes give 10.
    size_t cipherSize = stored.size() - HeaderSize - NonceSize - TagSize;
    unsigned char tag[TagSize];
    std::memcpy(tag, cipher + cipherSize, TagSize);

    std::string plain(cipherSize, '\0');
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // The header goes in as authenticated data exactly as in Protect, so DecryptFinal fails on a
    // wrong key or any changed byte of header, nonce, body or tag.
    bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes, HeaderSize) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, cipher,
                          static_cast<int>(cipherSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &finalLength) == 1;
    if (!ok) {
        // Wipes the partial plaintext written before the tag check failed.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

std::optional<LinuxDataProtection::Key> LinuxDataProtection::GetKey()
{
    std::lock_guard lock(m_mutex);
    // Once cached, the key is returned without consulting either store again.
    if (m_key) return m_key;

    bool serviceAnswered = false;
    if (m_keyStore == KeyStore::SecretServiceThenFile) {
        if (auto key = LookupSecretService(serviceAnswered)) return m_key = key;
    }
    // A key file from a session without a keyring stays valid once a keyring
    // answers, so that earlier values can still be read.
    Key fileKey{};
    FileState fileState = ReadKeyFile(fileKey);
    // A valid file key is used even when a keyring answered, so values sealed without a keyring
    // stay readable.
    if (fileState == FileState::Valid) return m_key = fileKey;
    // An unusable file stops here instead of being replaced, since it may still hold the key; a
    // missing or damaged one falls through to a new key.
    if (fileState == FileState::Unusable) return std::nullopt;

    std::optional<Key> key = RandomKey();
    if (!key) {
        Log(LogError, "[DataProtection]No random source for a key");
        return std::nullopt;
    }
    // The Secret Service is tried only if it answered in this call; if storing fails, the key goes
    // to the file instead.
    if (serviceAnswered && StoreSecretService(*key)) return m_key = key;
    if (WriteKeyFile(*key)) return m_key = key;
    return std::nullopt;
}

std::optional<LinuxDataProtection::Key> LinuxDataProtection::LookupSecretService(bool& answered)
{
    GError* error = nullptr;
    // answered turns false only on a GError; a reachable keyring with no entry or a malformed
    // entry gives answered = true and no key, and GetKey may then store a fresh key there.
    gchar* secret = secret_password_lookup_sync(KeySchema(), nullptr, &error, "purpose", KeyPurpose, nullptr);
    if (error) {
        Log(LogLevelInfo, "[DataProtection]Secret Service unavailable, using the key file");
        g_error_free(error);
        answered = false;
        return std::nullopt;
    }
    answered = true;
    if (!secret) return std::nullopt;
    std::optional<Key> key = FromHex(secret);
    secret_password_free(secret);
    if (!key) Log(LogWarn, "[DataProtection]Malformed key in the Secret Service");
    return key;
}

bool LinuxDataProtection::StoreSecretService(const Key& key)
{
    std::string hex = ToHex(key);
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(KeySchema(), SECRET_COLLECTION_DEFAULT, "Zibu data protection key",
                                                 hex.c_str(), nullptr, &error, "purpose", KeyPurpose, nullptr);
    // Wipes the hex copy of the key once libsecret has it.
    OPENSSL_cleanse(hex.data(), hex.size());
    if (error) g_error_free(error);
    return stored;
}

LinuxDataProtection::FileState LinuxDataProtection::ReadKeyFile(Key& key)
{
    // O_NOFOLLOW makes a symbolic link fail to open with an error other than ENOENT, so it counts
    // as Unusable, not Missing.
    int fd = ::open(m_keyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return FileState::Missing;
        Log(LogError, "[DataProtection]Cannot open the key file %s: %s", m_keyFile.c_str(), std::strerror(errno));
        return FileState::Unusable;
    }
    FdCloser closer{fd};
    struct stat info {};
    // Only a regular file owned by this real user id is trusted.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        Log(LogError, "[DataProtection]The key file %s is not a file of this user", m_keyFile.c_str());
        return FileState::Unusable;
    }
    // Any group or other permission bit counts.
    if ((info.st_mode & 077) != 0) {
        Log(LogWarn, "[DataProtection]The key file was open to others, access narrowed");
        ::fchmod(fd, 0600);
    }
    ssize_t got = ::read(fd, key.data(), key.size());
    char extra;
    // The file must hold exactly 32 bytes followed by end of file; a shorter or longer file is
    // Damaged, and the partly filled key is wiped.
    if (got != static_cast<ssize_t>(key.size()) || ::read(fd, &extra, 1) != 0) {
        // Nothing protected under a damaged key can be read again anyway.
        Log(LogWarn, "[DataProtection]Damaged key file, a new key is made");
        OPENSSL_cleanse(key.data(), key.size());
        return FileState::Damaged;
    }
    return FileState::Valid;
}

bool LinuxDataProtection::WriteKeyFile(const Key& key)
{
    std::error_code ec;
    fs::path folder = m_keyFile.parent_path();
    // create_directories returns false for an existing folder, so only a folder made here is
    // narrowed to 0700.
    bool madeFolder = fs::create_directories(folder, ec);
    if (ec) {
        Log(LogError, "[DataProtection]Cannot create the key folder %s: %s", folder.c_str(), ec.message().c_str());
        return false;
    }
    if (madeFolder) ::chmod(folder.c_str(), 0700);

    // Written beside and renamed, so that a damaged key file is replaced whole
    // and no reader ever sees half a key.
    AtomicWriteOptions options;
    options.mode = 0600;
    options.keepMode = false;
    std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    AtomicWriteResult result = WriteFileAtomically(m_keyFile, bytes, options);
    // A failure to open the temporary file names that path, since the key file itself was never
    // touched.
    if (result.failed == AtomicWriteResult::Step::OpenTemp) {
        Log(LogError, "[DataProtection]Cannot create the key file %s: %s", AtomicTempPath(m_keyFile).c_str(),
            std::strerror(result.error));
        return false;
    }
    if (!result) {
        Log(LogError, "[DataProtection]Cannot write the key file %s: %s", m_keyFile.c_str(),
            std::strerror(result.error));
        return false;
    }
    return true;
}

}  // namespace platform
