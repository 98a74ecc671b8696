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
        return;
    }
    m_db.reset(db);

    std::error_code ec;
    bool legacyExists = fs::exists(legacyFile, ec);
    if (ec) {
        Log(LogError, "[GameData]Cannot look for the legacy file: %s", ec.message().c_str());
        m_legacyFileStuck = true;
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

void GameData::SetWriteSeam(WriteSeam seam)
{
    std::lock_guard lock(m_seamMutex);
    m_hasSeam.store(static_cast<bool>(seam), std::memory_order_release);
    m_seam = std::move(seam);
}

bool GameData::SeamLetsThrough(const Batch& batch) const
{
    if (!m_hasSeam.load(std::memory_order_acquire)) return true;
    WriteSeam seam;
    {
        std::lock_guard lock(m_seamMutex);
        seam = m_seam;
    }
    if (!seam) return true;
    std::vector<std::string> keys;
    for (const auto& entry : batch.m_values) keys.push_back(entry.first);
    return seam(keys);
}

GameData::ReadResult GameData::HoldsAnyKey(std::string* error) const
{
    if (!m_db) {
        if (error) *error = "no database";
        return ReadResult::Failed;
    }
    std::unique_ptr<rocksdb::Iterator> it(m_db->NewIterator(rocksdb::ReadOptions()));
    it->SeekToFirst();
    if (it->Valid()) return ReadResult::Found;
    rocksdb::Status status = it->status();
    if (status.ok()) return ReadResult::Missing;
    if (error) *error = status.ToString();
    return ReadResult::Failed;
}

bool GameData::Write(const Batch& batch)
{
    rocksdb::WriteBatch update;
    rocksdb::Status status = rocksdb::Status::OK();
    // The range deletion comes first in the batch's order, so the puts that
    // follow it survive it.
    if (batch.m_dropAll && m_db) status = update.DeleteRange(m_db->DefaultColumnFamily(), "", "\xff");
    for (const auto& [key, value] : batch.m_values) {
        if (status.ok()) status = update.Put(key, value);
    }
    if (status.ok() && !m_db) status = rocksdb::Status::Aborted("no database");
    if (status.ok() && !SeamLetsThrough(batch)) status = rocksdb::Status::IOError("failed by the test seam");
    if (status.ok()) status = m_db->Write(WriteOptions(), &update);
    if (!status.ok()) {
        if (batch.m_dropAll) Log(LogError, "[GameData]Drop db failed: %d", static_cast<int>(status.code()));
        for (const auto& entry : batch.m_values) Log(LogError, "[GameData]Failed to update %s", entry.first.c_str());
        return false;
    }
    if (batch.m_dropAll) Log(LogLevelInfo, "[GameData]Database dropped");
    return true;
}

bool GameData::PutInt(const std::string& key, int32_t value)
{
    Batch batch;
    batch.PutInt(key, value);
    return Write(batch);
}

bool GameData::PutFloat(const std::string& key, float value)
{
    Batch batch;
    batch.PutFloat(key, value);
    return Write(batch);
}

bool GameData::PutString(const std::string& key, const std::string& value)
{
    Batch batch;
    batch.PutString(key, value);
    return Write(batch);
}

bool GameData::PutInts(const std::vector<std::pair<std::string, int32_t>>& values)
{
    Batch batch;
    for (const auto& [key, value] : values) batch.PutInt(key, value);
    return Write(batch);
}

bool GameData::PutFloats(const std::vector<std::pair<std::string, float>>& values)
{
    Batch batch;
    for (const auto& [key, value] : values) batch.PutFloat(key, value);
    return Write(batch);
}

bool GameData::DropAll()
{
    Batch batch;
    batch.DropAll();
    return Write(batch);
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
