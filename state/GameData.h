// The game-state store: one RocksDB database (default column family, no block
// compression), every write synchronous, keys plain ASCII. Reads and writes are
// safe from any thread; read-modify-write sequences are DataManager's to lock.
// Also imports the legacy data file once, right after opening.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rocksdb {
class DB;
}

class GameData {
public:
    enum class ReadResult { Found, Missing, Failed };

    // Opens or creates the database in `dbFolder`. When that succeeds and
    // `legacyFile` exists, the file is imported and deleted; a file that
    // cannot be read or imported in full is renamed to "zibu.dat.bad".
    GameData(const std::filesystem::path& dbFolder, const std::filesystem::path& legacyFile);
    ~GameData();
    GameData(const GameData&) = delete;
    GameData& operator=(const GameData&) = delete;

    bool IsOpen() const { return m_db != nullptr; }
    // True when a legacy file was found but could be neither deleted nor set
    // aside: importing it again at the next start must not happen silently.
    bool LegacyFileStuck() const { return m_legacyFileStuck; }
    // Why the store cannot be used (the database's own text for a failed
    // open, or what kept the legacy file in place); empty when it can.
    const std::string& Failure() const { return m_failure; }

    // The raw value of `key`. Failed means the store answered with an error
    // other than "not found"; `error` then holds its text.
    ReadResult Read(const std::string& key, std::string& value, std::string* error = nullptr) const;
    // An integer: the first 4 bytes little-endian, a shorter value padded with
    // zero bytes. False when missing or unreadable; `value` is then untouched.
    bool GetInt(const std::string& key, int32_t& value) const;
    ReadResult ReadInt(const std::string& key, int32_t& value, std::string* error = nullptr) const;
    bool GetFloat(const std::string& key, float& value) const;
    bool GetString(const std::string& key, std::string& value) const;

    // One synchronous write each; a failure logs "[GameData]Failed to update
    // <key>" and returns false.
    bool PutInt(const std::string& key, int32_t value);
    bool PutFloat(const std::string& key, float value);
    bool PutString(const std::string& key, const std::string& value);
    // Several values in one synchronous write, all or none: a step of the
    // game (a purchase with its price and count, a task record, every part's
    // state) is never stored half way, whenever the process dies, and costs
    // one disk flush. A failure logs "[GameData]Failed to update <key>" for
    // each key and returns false.
    bool PutInts(const std::vector<std::pair<std::string, int32_t>>& values);
    bool PutFloats(const std::vector<std::pair<std::string, float>>& values);

    // For tests: called with the keys of every write that reached the store,
    // once per write (a batch is one call). Null removes it.
    static void SetWriteObserver(std::function<void(const std::vector<std::string>& keys)> observer);

    // Deletes every key (all keys are ASCII, so one range up to 0xFF).
    bool DropAll();

    // Writes the entries of a legacy file's bytes into the store. True when
    // the whole buffer was read; false when it stopped at a broken entry (the
    // entries before it stay written).
    bool ImportLegacy(const std::vector<uint8_t>& buffer);

    static std::string EncodeInt(int32_t value);
    static int32_t DecodeInt(const std::string& bytes);
    static std::string EncodeFloat(float value);
    static float DecodeFloat(const std::string& bytes);

private:
    void ImportLegacyFile(const std::filesystem::path& legacyFile);
    bool Put(const std::string& key, const std::string& value);
    bool PutBatch(const std::vector<std::pair<std::string, std::string>>& values);

    struct DbCloser {
        void operator()(rocksdb::DB* db) const;
    };
    std::unique_ptr<rocksdb::DB, DbCloser> m_db;
    bool m_legacyFileStuck = false;
    std::string m_failure;
};
