// The text of one hive in the format of registry export files, kept line by line so that a
// rewrite changes only the values that were set or deleted: hand-written comments, unknown
// lines and the order of keys and values survive every write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velto_registry {

// A key path below HKEY_CURRENT_USER, as components ("Software", "Quorrin", "Velto").
using KeyPath = std::vector<std::string>;

struct RegistryValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// ASCII case folding, as the registry compares key and value names.
bool SameName(const std::string& a, const std::string& b);
bool SamePath(const KeyPath& a, const KeyPath& b);

// Splits "Software\\Quorrin\\Velto" into components; empty components are dropped.
KeyPath SplitKeyPath(const char* text);

class RegistryDocument {
public:
    // Parses hive text. Each line that is not understood is kept verbatim, ignored, and
    // reported with one line on standard error naming sourceName and the line number.
    static RegistryDocument Parse(const std::string& text, const std::string& sourceName);

    std::string Serialize() const;

    // Explicit: the key has a section of its own. Implicit: only keys below it have one.
    bool KeyExists(const KeyPath& key) const;
    bool HasSection(const KeyPath& key) const;
    bool FindValue(const KeyPath& key, const std::string& name, RegistryValue& value) const;

    void AddKey(const KeyPath& key);
    void SetValue(const KeyPath& key, const std::string& name, const RegistryValue& value);
    bool DeleteValue(const KeyPath& key, const std::string& name);

    size_t MalformedLineCount() const { return malformedLines_; }

private:
    enum class LineKind { Verbatim, Header, Section, Value };
    struct Line {
        LineKind kind = LineKind::Verbatim;
        std::string text;  // as written, continuation lines included (joined by "\n")
        KeyPath key;       // Section: its key; Value: the key of its section
        std::string valueName;
        RegistryValue value;
    };

    void AddSectionLine(const KeyPath& key);
    size_t InsertionPointForKey(const KeyPath& key) const;

    std::vector<Line> lines_;
    size_t malformedLines_ = 0;
};

// The line that stores one value, e.g. "\"CPU\"=dword:00000001".
std::string FormatValueLine(const std::string& name, const RegistryValue& value);

}  // namespace velto_registry
