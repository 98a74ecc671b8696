#include "state/GameData.h"

#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "base/Files.h"
#include "base/Log.h"
#include "state/LegacyEntry.h"

namespace fs = std::filesystem;

namespace {

// A legacy file is a few kilobytes; anything near this size is not one, and
// reading it whole would only cost memory.
constexpr std::uintmax_t MaxLegacyFileSize = 64u << 20;

rocksdb::WriteOptions SyncWrites()
{
    rocksdb::WriteOptions options;
    options.sync = true;
    return options;
}

const rocksdb::WriteOptions& WriteOptions()
{
    static const rocksdb::WriteOptions options = SyncWrites();
    return options;
}

std::mutex g_observerMutex;
std::function<void(const std::vector<std::string>&)> g_writeObserver;

void Observe(const std::vector<std::string>& keys)
{
    std::function<void(const std::vector<std::string>&)> observer;
    {
        std::lock_guard lock(g_observerMutex);
        observer = g_writeObserver;
    }
    if (observer) observer(keys);
}

std::string FirstFourBytes(const std::string& bytes)
{
    std::string four = bytes.substr(0, 4);
    four.resize(4, '\0');
    return four;
}

}  // namespace

void GameData::DbCloser::operator()(rocksdb::DB* db) const
{
    if (!db) return;
    db->Close().PermitUncheckedError();
    delete db;
}

GameData::GameData(const fs::path& dbFolder, const fs::path& legacyFile)
{
    rocksdb::Options options;
    options.create_if_missing = true;
    // The store holds a few dozen small values: compression would buy nothing,
    // and the on-disk format stays readable by builds without Snappy.
    options.compression = rocksdb::kNoCompression;
    rocksdb::DB* db = nullptr;
    rocksdb::Status status = rocksdb::DB::Open(options, dbFolder.string(), &db);
    if (!status.ok()) {
        Log(LogError, "[GameData]Failed to open db: %d", static_cast<int>(status.code()));
        m_failure = status.ToString();
        return;
    }
    m_db.reset(db);

    std::error_code ec;
    bool legacyExists = fs::exists(legacyFile, ec);
    if (ec) {
        Log(LogError, "[GameData]Cannot look for the legacy file: %s", ec.message().c_str());
        m_legacyFileStuck = true;
        m_failure = legacyFile.string() + ": " + ec.message();
        return;
    }
    if (legacyExists) ImportLegacyFile(legacyFile);
}

GameData::~GameData() = default;

void GameData::ImportLegacyFile(const fs::path& legacyFile)
{
    bool imported = false;
    std::string bytes;
    std::error_code ec = ReadWholeFile(legacyFile, bytes, MaxLegacyFileSize);
    if (!ec) {
        imported = ImportLegacy(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    } else if (ec == std::errc::file_too_large) {
        Log(LogError, "[GameData]Failed to read legacy file: file too large");
    } else {
        Log(LogError, "[GameData]Failed to read legacy file: %s", ec.message().c_str());
    }

    if (imported) {
        fs::remove(legacyFile, ec);
        if (ec) {
            Log(LogError, "[GameData]Failed to delete legacy file: %s", ec.message().c_str());
            m_legacyFileStuck = true;
            m_failure = legacyFile.string() + ": " + ec.message();
        }
        return;
    }
    // Kept for the user, but out of the way of the next start.
    fs::path aside = legacyFile;
    aside += ".bad";
    fs::rename(legacyFile, aside, ec);
    if (ec) {
        Log(LogError, "[GameData]Failed to set the legacy file aside: %s", ec.message().c_str());
        m_legacyFileStuck = true;
        m_failure = legacyFile.string() + ": " + ec.message();
        return;
    }
    Log(LogError, "[GameData]Legacy file not imported in full, kept as zibu.dat.bad");
}

bool GameData::ImportLegacy(const std::vector<uint8_t>& buffer)
{
    bool complete = false;
    try {
        LegacyParseEnd end = ParseLegacyEntries(buffer.data(), buffer.size(), [&](const LegacyEntry& entry) {
            LegacyStoredValue stored = ConvertLegacyEntry(entry);
            switch (stored.status) {
            case LegacyStoredValue::Status::Stored:
                // One synchronous write per entry; its outcome is not checked.
                if (m_db) m_db->Put(WriteOptions(), entry.key, stored.bytes).PermitUncheckedError();
                return true;
            case LegacyStoredValue::Status::UnknownType: Log(LogWarn, "[GameData]Unknown entry type"); return true;
            case LegacyStoredValue::Status::VarintFailed: break;
            }
            return false;
        });
        if (end == LegacyParseEnd::VarintFailed || end == LegacyParseEnd::Stopped) {
            Log(LogError, "Varint decode failed");
        } else if (end == LegacyParseEnd::Truncated) {
            Log(LogError, "[GameData]Legacy entry runs past the end of the file");
        } else {
            complete = true;
        }
    } catch (const std::exception& e) {
        Log(LogError, "%s", e.what());
    }
    Log(LogDebug, "[GameData]Parse done");
    return complete;
}

GameData::ReadResult GameData::Read(const std::string& key, std::string& value, std::string* error) const
{
    if (!m_db) {
        if (error) *error = "no database";
        return ReadResult::Failed;
    }
    rocksdb::Status status = m_db->Get(rocksdb::ReadOptions(), key, &value);
    if (status.ok()) return ReadResult::Found;
    if (status.IsNotFound()) return ReadResult::Missing;
    if (error) *error = status.ToString();
    Log(LogDebug, "[GameData]Get key failed %s: %s", key.c_str(), status.ToString().c_str());
    return ReadResult::Failed;
}

GameData::ReadResult GameData::ReadInt(const std::string& key, int32_t& value, std::string* error) const
{
    std::string bytes;
    ReadResult result = Read(key, bytes, error);
    if (result == ReadResult::Found) value = DecodeInt(bytes);
    return result;
}

bool GameData::GetInt(const std::string& key, int32_t& value) const
{
    return ReadInt(key, value) == ReadResult::Found;
}

bool GameData::GetFloat(const std::string& key, float& value) const
{
    std::string bytes;
    if (Read(key, bytes) != ReadResult::Found) return false;
    value = DecodeFloat(bytes);
    return true;
}

bool GameData::GetString(const std::string& key, std::string& value) const
{
    std::string bytes;
    if (Read(key, bytes) != ReadResult::Found) return false;
    value = std::move(bytes);
    return true;
}

void GameData::SetWriteObserver(std::function<void(const std::vector<std::string>& keys)> observer)
{
    std::lock_guard lock(g_observerMutex);
    g_writeObserver = std::move(observer);
}

bool GameData::Put(const std::string& key, const std::string& value)
{
    rocksdb::Status status = m_db ? m_db->Put(WriteOptions(), key, value) : rocksdb::Status::Aborted("no database");
    if (!status.ok()) {
        Log(LogError, "[GameData]Failed to update %s", key.c_str());
        return false;
    }
    Observe({key});
    return true;
}

bool GameData::PutBatch(const std::vector<std::pair<std::string, std::string>>& values)
{
    rocksdb::WriteBatch batch;
    rocksdb::Status status = rocksdb::Status::OK();
    for (const auto& [key, value] : values) {
        if (status.ok()) status = batch.Put(key, value);
    }
    if (status.ok()) status = m_db ? m_db->Write(WriteOptions(), &batch) : rocksdb::Status::Aborted("no database");
    std::vector<std::string> keys;
    keys.reserve(values.size());
    for (const auto& entry : values) keys.push_back(entry.first);
    if (!status.ok()) {
        for (const std::string& key : keys) Log(LogError, "[GameData]Failed to update %s", key.c_str());
        return false;
    }
    Observe(keys);
    return true;
}

bool GameData::PutInt(const std::string& key, int32_t value)
{
    return Put(key, EncodeInt(value));
}

bool GameData::PutFloat(const std::string& key, float value)
{
    return Put(key, EncodeFloat(value));
}

bool GameData::PutString(const std::string& key, const std::string& value)
{
    return Put(key, value);
}

bool GameData::PutInts(const std::vector<std::pair<std::string, int32_t>>& values)
{
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(values.size());
    for (const auto& [key, value] : values) encoded.emplace_back(key, EncodeInt(value));
    return PutBatch(encoded);
}

bool GameData::PutFloats(const std::vector<std::pair<std::string, float>>& values)
{
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(values.size());
    for (const auto& [key, value] : values) encoded.emplace_back(key, EncodeFloat(value));
    return PutBatch(encoded);
}

bool GameData::DropAll()
{
    rocksdb::Status status = m_db ? m_db->DeleteRange(WriteOptions(), m_db->DefaultColumnFamily(), "", "\xff")
                                  : rocksdb::Status::Aborted("no database");
    if (!status.ok()) {
        Log(LogError, "[GameData]Drop db failed: %d", static_cast<int>(status.code()));
        return false;
    }
    Log(LogLevelInfo, "[GameData]Database dropped");
    return true;
}

std::string GameData::EncodeInt(int32_t value)
{
    uint32_t bits = static_cast<uint32_t>(value);
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return bytes;
}

int32_t GameData::DecodeInt(const std::string& bytes)
{
    std::string four = FirstFourBytes(bytes);
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(static_cast<uint8_t>(four[i])) << (8 * i);
    return static_cast<int32_t>(bits);
}

std::string GameData::EncodeFloat(float value)
{
    uint32_t bits;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    return EncodeInt(static_cast<int32_t>(bits));
}

float GameData::DecodeFloat(const std::string& bytes)
{
    uint32_t bits = static_cast<uint32_t>(DecodeInt(bytes));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
