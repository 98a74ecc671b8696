/*
 * Holds the settings as one toml++ table, m_table, read and written by section. The typed getters
 * fall back to a default for a missing key or an unusable type. The section getters first insert
 * their section with defaults, so reading also fills in what is later saved. KeepWithinBounds
 * replaces an out-of-range volume, scale or window position and drops bad follow entries, each
 * with a WARN. SerializeForFile writes the table and checks that the text parses back equal; when
 * toml++ would write a name wrongly, it writes a copy under StandIns keys and puts the quoted
 * names into the text.
 */
#include "state/ConfigTable.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/Log.h"
#include "base/EscapedText.h"

namespace {

constexpr int DefaultVolume = 20;
constexpr double DefaultScale = 1.0;

// SetAudioConfig replaces the whole section with this table, so any other key the section held is
// dropped.
toml::table AudioTable(int volume, bool mute, bool idleAudio, bool touchAudio)
{
    return toml::table{{"volume", volume}, {"mute", mute}, {"idle_audio", idleAudio}, {"touch_audio", touchAudio}};
}

toml::table DisplayTable(float scale, bool green, bool rateLimit)
{
    // toml++ keeps floating values as double, so the scale is widened; 1.5f is stored as 1.5.
    return toml::table{{"scale", static_cast<double>(scale)}, {"green", green}, {"rateLimit", rateLimit}};
}

toml::table WindowTable(int x, int y)
{
    return toml::table{{"x", x}, {"y", y}};
}

// The number a setting holds, for its bounds; nothing for another type.
std::optional<double> NumberOf(const toml::node* node)
{
    if (!node) return std::nullopt;
    // Integer and floating values are both accepted, so a volume of 20.0 is checked like 20; a
    // string or boolean gives nothing and is left in place.
    if (auto i = node->as_integer()) return static_cast<double>(i->get());
    if (auto f = node->as_floating_point()) return f->get();
    return std::nullopt;
}

}  // namespace

void ConfigTable::KeepWithinBounds()
{
    if (toml::table* audio = m_table.get_as<toml::table>("audio")) {
        // Only a numeric volume out of range is replaced; a value of another type stays, and
        // GetConfigInt later answers the default for it.
        std::optional<double> volume = NumberOf(audio->get("volume"));
        if (volume && !ConfigBounds::VolumeWithin(*volume)) {
            Log(LogWarn, "[DataManager]audio.volume is outside %d..%d, the default %d is used", ConfigBounds::MinVolume,
                ConfigBounds::MaxVolume, DefaultVolume);
            audio->insert_or_assign("volume", DefaultVolume);
        }
    }
    if (toml::table* display = m_table.get_as<toml::table>("display")) {
        std::optional<double> scale = NumberOf(display->get("scale"));
        if (scale && !ConfigBounds::ScaleWithin(*scale)) {
            Log(LogWarn, "[DataManager]display.scale is outside %g..%g, the default %g is used", ConfigBounds::MinScale,
                ConfigBounds::MaxScale, DefaultScale);
            display->insert_or_assign("scale", DefaultScale);
        }
    }
    // Runs after the scale check above, so the window side is computed from the scale the table
    // now holds.
    KeepWindowWithinBounds();
    toml::table* notify = m_table.get_as<toml::table>("notify");
    toml::array* follow = notify ? notify->get_as<toml::array>("followList") : nullptr;
    if (!follow) return;
    size_t position = 0;
    // position counts entries as first read, erased or not: with three entries of which the last
    // two fail, the log names entries 2 and 3, though the first erase shifted the array.
    for (auto it = follow->begin(); it != follow->end(); ++position) {
        auto uid = it->as_string();
        if (uid && ConfigBounds::FollowEntryWithin(uid->get())) {
            ++it;
            continue;
        }
        // The entry itself is not logged: it may be any text at all.
        Log(LogWarn, "[DataManager]notify.followList entry %zu is not an account number, skipped", position + 1);
        // erase returns the following element, so the iterator moves on by itself after a removal.
        it = follow->erase(it);
    }
}

void ConfigTable::KeepWindowWithinBounds()
{
    toml::table* window = m_table.get_as<toml::table>("window");
    if (!window) return;
    // The side the window opens with: the scale as it is now taken.
    double scale = DefaultScale;
    // A stored scale out of bounds is ignored here, just as KeepWithinBounds replaces it, and the
    // default is used.
    if (const toml::table* display = m_table.get_as<toml::table>("display")) {
        if (std::optional<double> stored = NumberOf(display->get("scale"));
            stored && ConfigBounds::ScaleWithin(*stored))
            scale = *stored;
    }
    int side = static_cast<int>(ConfigBounds::BaseWindowSide * static_cast<float>(scale));
    std::string keys;
    for (const char* key : {"x", "y"}) {
        std::optional<double> pos = NumberOf(window->get(key));
        if (!pos || ConfigBounds::WindowPosWithin(*pos, side)) continue;
        // Example: with both coordinates out of range this gives "window.x and window.y", and the
        // log line below says "are".
        keys += std::string(keys.empty() ? "" : " and ") + "window." + key;
    }
    if (keys.empty()) return;
    Log(LogWarn, "[DataManager]%s %s outside %d..%d, the first start's position %d, %d is used", keys.c_str(),
        keys.find(" and ") == std::string::npos ? "is" : "are", ConfigBounds::MinWindowPos,
        ConfigBounds::MaxWindowEdge - side, ConfigBounds::FirstWindowX, ConfigBounds::FirstWindowY);
    // Both coordinates are reset together, even when only one was out of range.
    window->insert_or_assign("x", ConfigBounds::FirstWindowX);
    window->insert_or_assign("y", ConfigBounds::FirstWindowY);
}

const toml::table* ConfigTable::Section(const std::string& section) const
{
    // A section name that holds a non-table value counts as missing.
    const toml::node* node = m_table.get(section);
    return node ? node->as_table() : nullptr;
}

toml::table& ConfigTable::EnsureSection(const std::string& section)
{
    // A non-table value under the section name is replaced by an empty table.
    if (toml::table* existing = m_table.get_as<toml::table>(section)) return *existing;
    m_table.insert_or_assign(section, toml::table{});
    return *m_table.get_as<toml::table>(section);
}

bool ConfigTable::GetConfigBool(const std::string& section, const std::string& key, bool defaultValue) const
{
    const toml::table* table = Section(section);
    const toml::node* node = table ? table->get(key) : nullptr;
    if (!node) return defaultValue;
    if (auto b = node->as_boolean()) return b->get();
    // An integer reads as true unless it is 0; a string or floating value gives the default.
    if (auto i = node->as_integer()) return i->get() != 0;
    return defaultValue;
}

int32_t ConfigTable::GetConfigInt(const std::string& section, const std::string& key, int32_t defaultValue) const
{
    constexpr int64_t Min = std::numeric_limits<int32_t>::min();
    constexpr int64_t Max = std::numeric_limits<int32_t>::max();
    const toml::table* table = Section(section);
    const toml::node* node = table ? table->get(key) : nullptr;
    if (!node) return defaultValue;
    if (auto i = node->as_integer()) {
        int64_t v = i->get();
        // A value outside the int32 range gives the default rather than wrapping.
        return (v >= Min && v <= Max) ? static_cast<int32_t>(v) : defaultValue;
    }
    if (auto f = node->as_floating_point()) {
        // A floating value is taken only when it is whole and within int32: 3.0 gives 3, while 3.5
        // or 1e10 gives the default.
        double v = f->get();
        if (std::isfinite(v) && std::trunc(v) == v && v >= static_cast<double>(Min) && v <= static_cast<double>(Max))
            return static_cast<int32_t>(v);
        return defaultValue;
    }
    if (auto b = node->as_boolean()) return b->get() ? 1 : 0;
    return defaultValue;
}

float ConfigTable::GetConfigFloat(const std::string& section, const std::string& key, float defaultValue) const
{
    // Integers that a float holds exactly, and doubles that fit a float.
    constexpr int64_t ExactLimit = 16777216;
    constexpr double FloatLimit = 3.4028234663852886e38;
    const toml::table* table = Section(section);
    const toml::node* node = table ? table->get(key) : nullptr;
    if (!node) return defaultValue;
    if (auto i = node->as_integer()) {
        int64_t v = i->get();
        // Beyond 2^24 a float would round the integer: 16777217 gives the default, while 16777216
        // is kept.
        return (v >= -ExactLimit && v <= ExactLimit) ? static_cast<float>(v) : defaultValue;
    }
    if (auto f = node->as_floating_point()) {
        double v = f->get();
        // A non-finite double passes through unchanged; a finite one beyond the float range gives
        // the default.
        if (!std::isfinite(v) || std::fabs(v) <= FloatLimit) return static_cast<float>(v);
        return defaultValue;
    }
    return defaultValue;
}

void ConfigTable::GetAudioConfig(int& volume, bool& mute, bool& idleAudio, bool& touchAudio)
{
    // A missing audio section is written with its defaults first, so the next save stores them.
    if (!Section("audio")) m_table.insert_or_assign("audio", AudioTable(DefaultVolume, false, true, true));
    volume = GetConfigInt("audio", "volume", DefaultVolume);
    mute = GetConfigBool("audio", "mute", false);
    idleAudio = GetConfigBool("audio", "idle_audio", true);
    touchAudio = GetConfigBool("audio", "touch_audio", true);
}

void ConfigTable::SetAudioConfig(int volume, bool mute, bool idleAudio, bool touchAudio)
{
    m_table.insert_or_assign("audio", AudioTable(volume, mute, idleAudio, touchAudio));
}

void ConfigTable::GetDisplayConfig(float& scale, bool& green, bool& rateLimit)
{
    if (!Section("display")) {
        m_table.insert_or_assign("display", DisplayTable(static_cast<float>(DefaultScale), false, false));
        return;
    }
    scale = GetConfigFloat("display", "scale", static_cast<float>(DefaultScale));
    green = GetConfigBool("display", "green", false);
    rateLimit = GetConfigBool("display", "rateLimit", false);
}

void ConfigTable::SetDisplayConfig(float scale, bool green, bool rateLimit)
{
    m_table.insert_or_assign("display", DisplayTable(scale, green, rateLimit));
}

void ConfigTable::GetWindowPos(int& x, int& y)
{
    if (!Section("window")) {
        m_table.insert_or_assign("window", WindowTable(0, 0));
        return;
    }
    x = GetConfigInt("window", "x", 0);
    y = GetConfigInt("window", "y", 0);
}

void ConfigTable::SetWindowPos(int x, int y)
{
    m_table.insert_or_assign("window", WindowTable(x, y));
}

bool ConfigTable::GetOtherFlag(const char* key)
{
    if (!Section("other")) {
        m_table.insert_or_assign("other", toml::table{});
        return true;
    }
    // A missing key is stored as true, so the file lists every flag that has been read.
    if (!Section("other")->contains(key)) {
        EnsureSection("other").insert_or_assign(key, true);
        return true;
    }
    return GetConfigBool("other", key, true);
}

void ConfigTable::SetOtherFlag(const char* key, bool value)
{
    EnsureSection("other").insert_or_assign(key, value);
}

bool ConfigTable::GetDropFile()
{
    return GetOtherFlag("dropfile");
}
void ConfigTable::SetDropFile(bool value)
{
    SetOtherFlag("dropfile", value);
}
bool ConfigTable::GetTrack()
{
    return GetOtherFlag("track");
}
void ConfigTable::SetTrack(bool value)
{
    SetOtherFlag("track", value);
}

void ConfigTable::EnsureNotifyTable()
{
    // Only a missing or non-table notify is replaced; an existing section keeps its keys even when
    // followList is absent.
    if (Section("notify")) return;
    m_table.insert_or_assign(
        "notify", toml::table{{"followList", toml::array{}}, {"dynamic", true}, {"live", true}, {"update", true}});
}

void ConfigTable::GetNotifyConfig(bool& dynamic, bool& live, bool& update)
{
    EnsureNotifyTable();
    dynamic = GetConfigBool("notify", "dynamic", true);
    live = GetConfigBool("notify", "live", true);
    update = GetConfigBool("notify", "update", true);
}

void ConfigTable::SetNotifyConfig(bool dynamic, bool live, bool update)
{
    EnsureNotifyTable();
    // EnsureNotifyTable has already made the section a table, so EnsureSection here only returns
    // it.
    toml::table& notify = EnsureSection("notify");
    notify.insert_or_assign("dynamic", dynamic);
    notify.insert_or_assign("live", live);
    notify.insert_or_assign("update", update);
}

std::vector<std::string> ConfigTable::GetFollowList()
{
    EnsureNotifyTable();
    std::vector<std::string> list;
    const toml::array* follow = Section("notify")->get_as<toml::array>("followList");
    if (!follow) return list;
    for (const toml::node& element : *follow) {
        // Entries that are not strings are skipped, not converted.
        if (auto s = element.as_string()) list.push_back(s->get());
    }
    return list;
}

void ConfigTable::AddFollow(const std::string& uid)
{
    EnsureNotifyTable();
    toml::table& notify = EnsureSection("notify");
    toml::array* follow = notify.get_as<toml::array>("followList");
    if (!follow) {
        // A followList that is absent or not an array is replaced by a new one holding only uid.
        notify.insert_or_assign("followList", toml::array{uid});
        return;
    }
    for (const toml::node& element : *follow) {
        // An equal string already in the list makes the call do nothing, so AddFollow never adds a
        // duplicate.
        if (auto s = element.as_string(); s && s->get() == uid) return;
    }
    follow->push_back(uid);
}

void ConfigTable::RemoveFollow(const std::string& uid)
{
    EnsureNotifyTable();
    toml::array* follow = EnsureSection("notify").get_as<toml::array>("followList");
    if (!follow) return;
    for (auto it = follow->begin(); it != follow->end();) {
        auto s = it->as_string();
        // Every equal entry is erased, not only the first.
        if (s && s->get() == uid) it = follow->erase(it);
        else ++it;
    }
}

std::string ConfigTable::Serialize() const
{
    std::ostringstream out;
    out << m_table;
    return out.str();
}

namespace {

std::string Written(const toml::table& table)
{
    std::ostringstream out;
    out << table;
    return out.str();
}

// Whether `text` parses into `table`; when not, `why` (if given) says how.
bool ReadsBackAs(const std::string& text, const toml::table& table, std::string* why)
{
    try {
        // The parsed table is compared as a whole, keys and values, so any name or value that
        // changes on the way fails the check.
        if (toml::parse(text) == table) return true;
        if (why) *why = "the text would read back as other settings";
    } catch (const toml::parse_error& e) {
        if (why) {
            *why = "the text would not read back, at line " + std::to_string(e.source().begin.line) + ", column " +
                   std::to_string(e.source().begin.column) + ": " + std::string(e.description());
        }
    }
    return false;
}

// The same name as a table's and as a key's, the two places a name is
// written in.
toml::table NameProbe(const std::string& name)
{
    // Example: for the name a it gives a table [a] holding a = 0, which tests the name both as a
    // header and as a key.
    return toml::table{{name, toml::table{{name, 0}}}};
}

// toml++ 3.3 writes a name without quotes when an apostrophe, a tab or a line
// break is all it holds besides the characters of a bare key, and then reads
// it as another name ("\tmute" as "mute") or not at all.
bool TomlWritesNameBack(const std::string& name)
{
    toml::table probe = NameProbe(name);
    return ReadsBackAs(Written(probe), probe, nullptr);
}

// `name` as a basic string: "..." with escapes.
std::string Quoted(std::string_view name)
{
    std::string quoted = "\"";
    for (char c : name) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\b': quoted += "\\b"; break;
        case '\t': quoted += "\\t"; break;
        case '\n': quoted += "\\n"; break;
        case '\f': quoted += "\\f"; break;
        case '\r': quoted += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
                quoted += escape;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + '"';
}

bool QuotedNameReadsBack(const std::string& quoted, const std::string& name)
{
    // The text is built by hand rather than by toml++, and it must parse to the same probe as the
    // bare name.
    return ReadsBackAs("[" + quoted + "]\n" + quoted + " = 0\n", NameProbe(name), nullptr);
}

// Names toml++ cannot write so that they read back go into the copy that is
// written under stand-ins, bare keys made of `prefix` and a number followed
// by "_", which the written text then has replaced by the quoted names.
struct StandIns {
    std::string prefix;
    std::vector<std::string> quoted;

    std::string Add(std::string quotedName)
    {
        quoted.push_back(std::move(quotedName));
        // Example: with the prefix zibu_name_0_, the first Add returns zibu_name_0_0_ and the
        // third returns zibu_name_0_2_.
        return prefix + std::to_string(quoted.size() - 1) + "_";
    }

    // `text` with every stand-in replaced; nothing when one is not whole.
    std::optional<std::string> Replace(const std::string& text) const
    {
        std::string replaced;
        size_t from = 0;
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, from)) {
            replaced.append(text, from, at - from);
            size_t digits = at + prefix.size();
            size_t end = digits;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            // A limit of nine digits keeps stoul in range. A prefix with no digits, no closing
            // underscore, or an index never handed out spoils the whole text. Example:
            // zibu_name_0_12_ = 1 becomes quoted[12] followed by = 1.
            if (end == digits || end - digits > 9 || end == text.size() || text[end] != '_') return std::nullopt;
            size_t index = std::stoul(text.substr(digits, end - digits));
            if (index >= quoted.size()) return std::nullopt;
            replaced += quoted[index];
            from = end + 1;
        }
        replaced.append(text, from);
        return replaced;
    }
};

toml::array WritableCopy(toml::array& array, const std::string& path, StandIns& standIns);

// A copy of `table` to be written, with stand-ins for the names toml++ would
// write wrong; a name that does not read back even quoted is removed from
// `table` and the copy, with one WARN naming it (under `path`).
toml::table WritableCopy(toml::table& table, const std::string& path, StandIns& standIns)
{
    toml::table copy;
    // The inline flag is kept, so an inline table is written inline again.
    copy.is_inline(table.is_inline());
    for (auto it = table.begin(); it != table.end();) {
        std::string name(it->first.str());
        std::string at = path.empty() ? name : path + "." + name;
        std::string key = name;
        if (!TomlWritesNameBack(name)) {
            std::string quoted = Quoted(name);
            if (!QuotedNameReadsBack(quoted, name)) {
                Log(LogWarn,
                    "[DataManager]%s is left out of the settings file: its name cannot be written so that it "
                    "reads back",
                    EscapeForLog(at, 100).c_str());
                // The name is erased from m_table itself as well as left out of the copy, so the
                // final read-back check compares against the table without it.
                it = table.erase(it);
                continue;
            }
            key = standIns.Add(std::move(quoted));
        }
        toml::node& node = it->second;
        if (toml::table* inner = node.as_table()) {
            copy.insert(key, WritableCopy(*inner, at, standIns));
        } else if (toml::array* inner = node.as_array()) {
            copy.insert(key, WritableCopy(*inner, at, standIns));
        } else {
            // visit passes the concrete value type, so insert copies it as a leaf value.
            node.visit([&](auto& value) { copy.insert(key, value); });
        }
        ++it;
    }
    return copy;
}

toml::array WritableCopy(toml::array& array, const std::string& path, StandIns& standIns)
{
    toml::array copy;
    for (size_t i = 0; i < array.size(); ++i) {
        // Array elements have no names; only names inside nested tables change, and the index goes
        // into the path shown in the WARN.
        std::string at = path + "[" + std::to_string(i) + "]";
        toml::node& node = array[i];
        if (toml::table* inner = node.as_table()) {
            copy.push_back(WritableCopy(*inner, at, standIns));
        } else if (toml::array* inner = node.as_array()) {
            copy.push_back(WritableCopy(*inner, at, standIns));
        } else {
            node.visit([&](auto& value) { copy.push_back(value); });
        }
    }
    return copy;
}

}  // namespace

std::optional<std::string> ConfigTable::SerializeForFile(std::string& reason)
{
    std::string text = Serialize();
    // Most tables need nothing more, because the plain text already reads back equal.
    if (ReadsBackAs(text, m_table, nullptr)) return text;

    // A prefix that nothing in the table holds, so that every place it is
    // found in the written text is a stand-in.
    StandIns standIns;
    // Example: if the text holds zibu_name_0_, salt 1 tries zibu_name_1_, and so on until a prefix
    // the text does not hold is found.
    for (int salt = 0;; ++salt) {
        standIns.prefix = "zibu_name_" + std::to_string(salt) + "_";
        if (text.find(standIns.prefix) == std::string::npos) break;
    }
    toml::table copy = WritableCopy(m_table, "", standIns);
    std::optional<std::string> written = standIns.Replace(Written(copy));
    // Replace fails only when a prefix occurrence is not a whole key made by Add.
    if (!written) {
        reason = "a quoted name could not be put in place";
        return std::nullopt;
    }
    // Compared with m_table, which WritableCopy may have trimmed of unwritable names; on failure,
    // reason says how the text differs.
    if (!ReadsBackAs(*written, m_table, &reason)) return std::nullopt;
    return written;
}
