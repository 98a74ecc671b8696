// The Linux data protection over its key file (the Secret Service is left out:
// a test must never touch the user's keyring); the cookies through it are
// tested with the store, in tests/state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "platform/Services.h"
#include "platform/linux/LinuxDataProtection.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using platform::LinuxDataProtection;

namespace {

// Every call gives the same path, so the tests below can stat, damage or replace the very file
// that FileProtection() reads.
fs::path KeyFile()
{
    return LinuxDataProtection::DefaultKeyFile();
}

// FileOnly keeps the key in the given file alone, so the user's keyring is never asked; each call
// builds a new instance, which stands in for a later run of the program.
std::unique_ptr<LinuxDataProtection> FileProtection(const fs::path& keyFile = KeyFile())
{
    return std::make_unique<LinuxDataProtection>(LinuxDataProtection::KeyStore::FileOnly, keyFile);
}

}  // namespace

TEST(LinuxDataProtection, KeyFileLivesOutsideTheDataFolderUnderXdgDataHome)
{
    fs::path folder = testenv::UseDataFolder();
    EXPECT_EQ(KeyFile(), testenv::Home() / ".local/share/zibu/protection.key");
    // rfind(prefix, 0) finds a match only at index 0, so npos here means the key path does not
    // begin with the data folder's path.
    EXPECT_EQ(KeyFile().string().rfind(folder.string(), 0), std::string::npos);
}

TEST(LinuxDataProtection, RoundTripWithAFreshKeyFile)
{
    auto protection = FileProtection();
    const std::string text = "SESSDATA=abc%2C123; bili_jct=0123456789abcdef";
    auto sealed = protection->Protect(text);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_TRUE(protection->IsProtected(*sealed));
    EXPECT_EQ(sealed->find("SESSDATA"), std::string::npos);
    // Sealing the same text twice must give different bytes, so the test compares two optionals
    // rather than unsealing.
    EXPECT_NE(protection->Protect(text), sealed) << "a nonce was reused";
    EXPECT_EQ(protection->Unprotect(*sealed), text);
    // An empty text still gets a full sealed frame, unlike a stored empty string, which the next
    // test expects to be refused.
    auto empty = protection->Protect("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(protection->Unprotect(*empty), "");

    // The key file is 32 bytes, readable and writable by its owner alone, and its folder is closed
    // to everyone else.
    struct stat info {};
    ASSERT_EQ(stat(KeyFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    ASSERT_EQ(stat(KeyFile().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The next run of the program reads it with the same key.
    EXPECT_EQ(FileProtection()->Unprotect(*sealed), text);
}

TEST(LinuxDataProtection, DamagedOrForeignValuesAreRefused)
{
    auto protection = FileProtection();
    // The cases are built by editing this sealed value. "another version" changes byte 4 and "only
    // the magic" keeps bytes 0 to 3, so the frame begins with four bytes of magic and then a
    // version byte.
    std::string sealed = *protection->Protect("SESSDATA=abc");
    struct Case {
        const char* what;
        std::string stored;
        bool framed;
    } cases[] = {
        {"plain text of an older release", "SESSDATA=abc", false},
        {"empty", "", false},
        {"a flipped ciphertext byte", sealed.substr(0, 20) + char(sealed[20] ^ 1) + sealed.substr(21), true},
        {"a flipped tag byte", sealed.substr(0, sealed.size() - 1) + char(sealed.back() ^ 1), true},
        {"another version", sealed.substr(0, 4) + '\x02' + sealed.substr(5), true},
        {"cut short", sealed.substr(0, 20), true},
        {"only the magic", sealed.substr(0, 4), true},
    };
    for (const auto& c : cases) {
        // IsProtected only recognises the frame, so a damaged value that keeps its magic still
        // counts as protected. Unprotect must refuse every case.
        EXPECT_EQ(protection->IsProtected(c.stored), c.framed) << c.what;
        EXPECT_FALSE(protection->Unprotect(c.stored).has_value()) << c.what;
    }
    // Another user's key (another key file) cannot read it.
    EXPECT_FALSE(FileProtection(testenv::Home() / "other/protection.key")->Unprotect(sealed).has_value());
}

TEST(LinuxDataProtection, DamagedKeyFileIsReplaced)
{
    // A 5-byte file is not a 32-byte key, so it is replaced with a fresh key. The second instance
    // at 103 then reads that same new key, which shows the replacement was written to disk.
    testenv::WriteFile(KeyFile(), "short");
    auto protection = FileProtection();
    auto sealed = protection->Protect("x=1");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(fs::file_size(KeyFile()), 32u);
    EXPECT_EQ(FileProtection()->Unprotect(*sealed), "x=1");
}

// A key that cannot be kept leaves no value protected, and the log says which
// file or folder failed and the system's reason. The key is made by a thread
// without root's capabilities, refused by permissions as the user would be.
TEST(LinuxDataProtection, AKeyFileThatCannotBeMadeOrReadIsLoggedWithItsPathAndReason)
{
    testenv::UseDataFolder();
    OpenLogFile();
    // The write bits of owner, group and others are removed together, which leaves a folder that
    // can be read but not written.
    const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    struct Case {
        const char* name;
        fs::path keyFile;
        std::function<void(const fs::path&)> prepare;
        std::string line;
    };
    const fs::path home = testenv::Home();
    const std::vector<Case> cases = {
        {"read-only key folder", home / "read-only/protection.key",
         [&](const fs::path& key) {
             fs::create_directories(key.parent_path());
             fs::permissions(key.parent_path(), write, fs::perm_options::remove);
         },
         "[ERROR][DataProtection]Cannot create the key file " + (home / "read-only/protection.key.tmp").string() +
             ": " + std::strerror(EACCES)},
        {"missing key folder in a read-only one", home / "locked/zibu/protection.key",
         [&](const fs::path& key) {
             fs::create_directories(key.parent_path().parent_path());
             fs::permissions(key.parent_path().parent_path(), write, fs::perm_options::remove);
         },
         "[ERROR][DataProtection]Cannot create the key folder " + (home / "locked/zibu").string() + ": " +
             std::strerror(EACCES)},
        {"unreadable key file", home / "unreadable/protection.key",
         [&](const fs::path& key) {
             testenv::WriteFile(key, std::string(32, 'k'));
             // With no permission bits at all, opening the key fails with EACCES, even though the
             // file has the right length.
             fs::permissions(key, fs::perms::none);
         },
         "[ERROR][DataProtection]Cannot open the key file " + (home / "unreadable/protection.key").string() + ": " +
             std::strerror(EACCES)},
        {"a folder in the key file's place", home / "folder/protection.key",
         [&](const fs::path& key) { fs::create_directories(key); },
         "[ERROR][DataProtection]The key file " + (home / "folder/protection.key").string() +
             " is not a file of this user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(c.keyFile);
        // The log is captured first so that only the lines this case adds are checked.
        const std::string before = testenv::ReadFile(AppDataPath("/zibu.log"));
        bool dropped = false;
        std::optional<std::string> sealed;
        // Capabilities belong to each thread on Linux, so the drop happens in a thread of its own.
        // Permissions then refuse a test run as root, and the main thread keeps its rights.
        std::thread([&] {
            dropped = testenv::DropCapabilitiesOfThisThread();
            if (dropped) sealed = FileProtection(c.keyFile)->Protect("x=1");
        }).join();
        ASSERT_TRUE(dropped);
        EXPECT_FALSE(sealed.has_value());
        const std::string logged = testenv::ReadFile(AppDataPath("/zibu.log")).substr(before.size());
        // The failing step's line, then the caller's.
        size_t at = logged.find(c.line + "\n");
        EXPECT_NE(at, std::string::npos) << logged;
        EXPECT_NE(logged.find("[ERROR][DataProtection]No protection key\n", at), std::string::npos) << logged;
        // Exactly two new lines: the failing step's line and "No protection key". Any other error
        // logged along the way would break the count.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2) << logged;
    }
    CloseLogFile();
}
