// Data protection for the current user: AES-256-GCM (OpenSSL) under a random
// per-user key. The key lives in the Secret Service (libsecret) when one
// answers, else in a key file created 0600 outside the data folder. A value is
// framed as magic + version + nonce + ciphertext + tag. Any thread; the key is
// loaded once, under a lock. No prompt of its own; a locked keyring may ask.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/DataProtection.h"

namespace platform {

class LinuxDataProtection final : public DataProtection {
public:
    enum class KeyStore { SecretServiceThenFile, FileOnly };
    using Key = std::array<uint8_t, 32>;

    LinuxDataProtection(KeyStore keyStore, std::filesystem::path keyFile);
    // $XDG_DATA_HOME/zibu/protection.key, else ~/.local/share/zibu/protection.key.
    static std::filesystem::path DefaultKeyFile();

    std::optional<std::string> Protect(const std::string& plain) override;
    std::optional<std::string> Unprotect(const std::string& stored) override;
    bool IsProtected(const std::string& stored) const override;

private:
    std::optional<Key> GetKey();
    static std::optional<std::string> Decrypt(const std::string& stored, const Key& key);
    std::optional<Key> LookupSecretService(bool& answered);
    bool StoreSecretService(const Key& key);
    enum class FileState { Missing, Valid, Damaged, Unusable };
    FileState ReadKeyFile(Key& key);
    bool WriteKeyFile(const Key& key);

    KeyStore m_keyStore;
    std::filesystem::path m_keyFile;
    std::mutex m_mutex;
    std::optional<Key> m_key;
};

}  // namespace platform
