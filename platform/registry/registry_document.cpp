/*
 * Reads registry export text into a list of lines and writes it back, so an edited document keeps
 * the comments, blank lines and unread lines it came with. Parse splits the text, joins continued
 * hex data into one entry and tags what it understands with its kind, key and value. Lookups and
 * edits then scan that list, matching keys and names without regard to ASCII case. Where a value
 * is assigned twice the last assignment counts, and the edits keep to that rule. Serialize only
 * joins the stored texts, so a line made by an edit needs a text that Parse can read back.
 */
#include "registry/registry_document.h"

#include <cstdio>

#include "platform/win32.h"

namespace velto_registry {

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";
const char kOldHeader[] = "REGEDIT4";
const char kRoot[] = "HKEY_CURRENT_USER";
// Wrap long hex data the way export files do, so lines stay readable in an editor.
const size_t kWrapColumn = 76;

// Folds ASCII letters only, whatever the locale; bytes of accented or multi-byte characters must
// match exactly.
char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// A text that ends before the prefix does is no match, so callers may pass any position, even one
// at the end.
bool StartsWithNoCase(const std::string& text, size_t at, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (at + i >= text.size() || FoldCase(text[at + i]) != FoldCase(prefix[i])) return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads up to maxDigits hex digits at text[at]; false when there is none.
bool ReadHexNumber(const std::string& text, size_t& at, size_t maxDigits, uint32_t& number) {
    // With maxDigits at 8 or less the number cannot overflow 32 bits. Digits past the limit stay
    // unread at text[at], and the callers then refuse the line because something else had to
    // follow.
    number = 0;
    size_t digits = 0;
    while (at < text.size() && digits < maxDigits && HexDigit(text[at]) >= 0) {
        number = (number << 4) | static_cast<uint32_t>(HexDigit(text[at]));
        ++at;
        ++digits;
    }
    return digits > 0;
}

// A quoted text starting at text[at] == '"'; only \\ and \" are escapes.
bool ReadQuoted(const std::string& text, size_t& at, std::string& out) {
    out.clear();
    ++at;
    while (at < text.size()) {
        char c = text[at++];
        if (c == '"') return true;
        if (c == '\\') {
            // A backslash before any other character, or at the very end, makes the whole text
            // malformed rather than standing for itself.
            if (at >= text.size() || (text[at] != '\\' && text[at] != '"')) return false;
            c = text[at++];
        }
        out.push_back(c);
    }
    return false;
}

// The inverse of ReadQuoted: C:\a is written as "C:\\a". Line breaks and zero bytes have no escape
// here, so FormatValueLine keeps such strings away from it.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool OnlyBlanksFrom(const std::string& text, size_t at) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    return at == text.size();
}

// NeedsMore means the text is sound so far but ends in a continuation backslash; Parse then
// appends the next line and parses again from the start.
enum class ParseResult { Ok, NeedsMore, Malformed };

// Comma-separated bytes; a trailing backslash asks for the next line.
ParseResult ParseHexBytes(const std::string& text, size_t at, std::vector<uint8_t>& bytes) {
    bytes.clear();
    bool expectByte = true;
    while (true) {
        while (at < text.size() && IsBlank(text[at])) ++at;
        // No bytes at all is valid, empty data, but a comma with nothing after it is not: "hex:"
        // passes and "hex:01," fails.
        if (at == text.size()) return (expectByte && !bytes.empty()) ? ParseResult::Malformed : ParseResult::Ok;
        if (text[at] == '\\') {
            // A continuation is accepted only after a comma that follows at least one byte, with
            // nothing but blanks behind the backslash. So "01,\" asks for more, while "01\" and a
            // lone "\" are malformed.
            return OnlyBlanksFrom(text, at + 1) && expectByte && !bytes.empty() ? ParseResult::NeedsMore
                                                                                : ParseResult::Malformed;
        }
        if (expectByte) {
            uint32_t byte = 0;
            // One digit is enough for a byte. In "123" the first two digits make 0x12, and the 3
            // is then refused where a comma is expected.
            if (!ReadHexNumber(text, at, 2, byte)) return ParseResult::Malformed;
            bytes.push_back(static_cast<uint8_t>(byte));
            expectByte = false;
        } else {
            if (text[at] != ',') return ParseResult::Malformed;
            ++at;
            expectByte = true;
        }
    }
}

ParseResult ParseData(const std::string& text, size_t at, RegistryValue& value) {
    if (at < text.size() && text[at] == '"') {
        std::string content;
        if (!ReadQuoted(text, at, content) || !OnlyBlanksFrom(text, at)) return ParseResult::Malformed;
        value.type = REG_SZ;
        value.data.assign(content.begin(), content.end());
        // The quoted form leaves out the terminating zero that the stored data carries, so "ab"
        // becomes three bytes. FormatValueLine takes it off again.
        value.data.push_back(0);
        return ParseResult::Ok;
    }
    if (StartsWithNoCase(text, at, "dword:")) {
        at += 6;
        uint32_t number = 0;
        if (!ReadHexNumber(text, at, 8, number) || !OnlyBlanksFrom(text, at)) return ParseResult::Malformed;
        value.type = REG_DWORD;
        // Stored low byte first whatever the host's byte order: dword:00000102 becomes 02 01 00
        // 00.
        value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                      static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
        return ParseResult::Ok;
    }
    if (StartsWithNoCase(text, at, "hex:")) {
        value.type = REG_BINARY;
        return ParseHexBytes(text, at + 4, value.data);
    }
    if (StartsWithNoCase(text, at, "hex(")) {
        at += 4;
        uint32_t type = 0;
        if (!ReadHexNumber(text, at, 8, type) || !StartsWithNoCase(text, at, "):")) return ParseResult::Malformed;
        // Any type number is accepted, and its bytes are kept as they stand, even for a type that
        // also has a quoted or dword form.
        value.type = type;
        return ParseHexBytes(text, at + 2, value.data);
    }
    return ParseResult::Malformed;
}

ParseResult ParseValueLine(const std::string& text, std::string& name, RegistryValue& value) {
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) ++at;
    // An unquoted @ stands for the key's default value, which is held under the empty name.
    if (at < text.size() && text[at] == '@') {
        name.clear();
        ++at;
    } else if (at >= text.size() || text[at] != '"' || !ReadQuoted(text, at, name)) {
        return ParseResult::Malformed;
    }
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at >= text.size() || text[at] != '=') return ParseResult::Malformed;
    ++at;
    while (at < text.size() && IsBlank(text[at])) ++at;
    return ParseData(text, at, value);
}

// Parses the inside of "[...]"; false when the root is not ours.
bool ParseSectionPath(const std::string& inside, KeyPath& key) {
    const size_t rootLength = sizeof(kRoot) - 1;
    if (!StartsWithNoCase(inside, 0, kRoot)) return false;
    // The root must end here or go on with a backslash; otherwise a longer word such as
    // HKEY_CURRENT_USERX would pass as the root with a subkey X.
    if (inside.size() > rootLength && inside[rootLength] != '\\') return false;
    key = SplitKeyPath(inside.c_str() + rootLength);
    return true;
}

// Keeps a report on one line and free of control bytes: the line break inside a joined value shows
// as \x0a. The limit counts input bytes, so escapes can make the result longer than 60 characters.
std::string PrintableExcerpt(const std::string& text) {
    const size_t kMaxShown = 60;
    std::string out;
    for (size_t i = 0; i < text.size() && i < kMaxShown; ++i) {
        // Going through unsigned char keeps bytes from 0x80 up positive, so they print as two hex
        // digits and fit the buffer.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        }
    }
    if (text.size() > kMaxShown) out += "...";
    return out;
}

void ReportSkippedLine(const std::string& sourceName, size_t lineNumber, const char* why, const std::string& line) {
    fprintf(stderr, "velto registry: %s:%zu: %s, line skipped: %s\n", sourceName.c_str(), lineNumber, why,
            PrintableExcerpt(line).c_str());
    fflush(stderr);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    // A byte-order mark from an editor is not part of the first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) begin = 3;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        size_t cut = end;
        // Both CRLF and LF endings are taken off here, and Serialize writes LF alone. A final line
        // break adds no empty line: "a\n" gives one line.
        if (cut > begin && text[cut - 1] == '\r') --cut;
        lines.push_back(text.substr(begin, cut - begin));
        begin = end + 1;
    }
    return lines;
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

bool SamePath(const KeyPath& a, const KeyPath& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameName(a[i], b[i])) return false;
    return true;
}

KeyPath SplitKeyPath(const char* text) {
    KeyPath key;
    std::string component;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        if (*p == '\\') {
            if (!component.empty()) key.push_back(component);
            component.clear();
        } else {
            component.push_back(*p);
        }
    }
    if (!component.empty()) key.push_back(component);
    return key;
}

RegistryDocument RegistryDocument::Parse(const std::string& text, const std::string& sourceName) {
    RegistryDocument document;
    std::vector<std::string> physical = SplitLines(text);
    bool inSection = false;
    bool foreign = false;
    bool headerSeen = false;
    KeyPath sectionKey;

    for (size_t i = 0; i < physical.size(); ++i) {
        // Taken before continuation lines move i on, so a report names the line where the value
        // starts.
        const size_t lineNumber = i + 1;
        Line line;
        line.text = physical[i];
        const std::string trimmed = TrimBlanks(physical[i]);

        if (trimmed.empty() || trimmed[0] == ';') {
            line.kind = LineKind::Verbatim;
        } else if (!headerSeen && !inSection && (trimmed == kHeader || trimmed == kOldHeader)) {
            // Counts once, and only before the first key line; a header text found later is
            // reported as an unknown line.
            line.kind = LineKind::Header;
            headerSeen = true;
        } else if (trimmed[0] == '[') {
            size_t close = trimmed.rfind(']');
            KeyPath key;
            if (close == std::string::npos || close != trimmed.size() - 1) {
                // What follows belongs to a key we cannot name: kept, but not read.
                ReportSkippedLine(sourceName, lineNumber, "malformed key", physical[i]);
                ++document.malformedLines_;
                inSection = true;
                foreign = true;
            } else if (!ParseSectionPath(trimmed.substr(1, close - 1), key)) {
                // Another root (or a key deletion): kept, but nothing in it is ours.
                ReportSkippedLine(sourceName, lineNumber, "key outside HKEY_CURRENT_USER", physical[i]);
                ++document.malformedLines_;
                inSection = true;
                foreign = true;
            } else {
                line.kind = LineKind::Section;
                line.key = key;
                inSection = true;
                foreign = false;
                sectionKey = key;
            }
        } else if (trimmed[0] == '"' || trimmed[0] == '@') {
            std::string logical = physical[i];
            ParseResult result = ParseValueLine(logical, line.valueName, line.value);
            while (result == ParseResult::NeedsMore && i + 1 < physical.size()) {
                ++i;
                // The last backslash is the continuation mark, since NeedsMore guarantees that
                // only blanks follow it. For "hex:01,\" and then "  02" the joined text is
                // "hex:01,02", while line.text keeps both lines as written.
                logical = logical.substr(0, logical.rfind('\\')) + TrimBlanks(physical[i]);
                line.text += "\n" + physical[i];
                result = ParseValueLine(logical, line.valueName, line.value);
            }
            // This test comes before the error checks, so values under a refused key are neither
            // reported nor counted. They are still parsed above, because their continuation lines
            // have to be consumed with them.
            if (inSection && foreign) {
                line.kind = LineKind::Verbatim;
            } else if (result != ParseResult::Ok) {
                ReportSkippedLine(sourceName, lineNumber, "malformed value", line.text);
                ++document.malformedLines_;
            } else if (!inSection) {
                ReportSkippedLine(sourceName, lineNumber, "value before any key", line.text);
                ++document.malformedLines_;
            } else {
                line.kind = LineKind::Value;
                line.key = sectionKey;
            }
        } else {
            ReportSkippedLine(sourceName, lineNumber, "unknown line", physical[i]);
            ++document.malformedLines_;
        }
        // Reported lines are stored too: skipping means that their content is not read, not that
        // it is dropped from the file.
        document.lines_.push_back(std::move(line));
    }
    return document;
}

std::string RegistryDocument::Serialize() const {
    std::string text;
    bool hasHeader = false;
    for (const Line& line : lines_) hasHeader = hasHeader || line.kind == LineKind::Header;
    // Text without a header, such as that of a new document, gets one on output only; lines_ stays
    // unchanged.
    if (!hasHeader) text += std::string(kHeader) + "\n\n";
    for (const Line& line : lines_) {
        text += line.text;
        text += '\n';
    }
    return text;
}

// True only for a key with a section line of its own; KeyExists also counts parents that are
// merely implied.
bool RegistryDocument::HasSection(const KeyPath& key) const {
    for (const Line& line : lines_)
        if (line.kind == LineKind::Section && SamePath(line.key, key)) return true;
    return false;
}

bool RegistryDocument::KeyExists(const KeyPath& key) const {
    if (key.empty()) return true;
    for (const Line& line : lines_) {
        // A section for A\B makes A exist as well. The size test also keeps the prefix copy below
        // within the line's own path.
        if (line.kind != LineKind::Section || line.key.size() < key.size()) continue;
        KeyPath prefix(line.key.begin(), line.key.begin() + static_cast<long>(key.size()));
        if (SamePath(prefix, key)) return true;
    }
    return false;
}

bool RegistryDocument::FindValue(const KeyPath& key, const std::string& name, RegistryValue& value) const {
    bool found = false;
    // A key written twice by hand reads as on import: the last assignment wins.
    for (const Line& line : lines_) {
        if (line.kind == LineKind::Value && SameName(line.valueName, name) && SamePath(line.key, key)) {
            value = line.value;
            found = true;
        }
    }
    return found;
}

void RegistryDocument::AddKey(const KeyPath& key) {
    if (!HasSection(key)) AddSectionLine(key);
}

void RegistryDocument::AddSectionLine(const KeyPath& key) {
    // Puts one blank line before the new section unless the document is empty or already ends with
    // one.
    if (!lines_.empty() && !TrimBlanks(lines_.back().text).empty()) lines_.push_back(Line{});
    Line section;
    section.kind = LineKind::Section;
    section.key = key;
    section.text = std::string("[") + kRoot;
    for (const std::string& component : key) section.text += "\\" + component;
    section.text += "]";
    lines_.push_back(std::move(section));
}

// The key must already have a section line; without one the result would lie past the end of
// lines_, which is why SetValue calls AddKey first. When a key has several sections, the last one
// is used.
size_t RegistryDocument::InsertionPointForKey(const KeyPath& key) const {
    size_t lastSection = lines_.size();
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == LineKind::Section && SamePath(lines_[i].key, key)) lastSection = i;
    size_t end = lastSection + 1;
    // A verbatim line starting with [ ends the section too, or the value would land under a
    // foreign key. Trailing blank lines are then stepped back over: with the section at 4, a value
    // at 5, a blank at 6 and the next section at 7, the result is 6.
    while (end < lines_.size() && lines_[end].kind != LineKind::Section &&
           !(lines_[end].kind == LineKind::Verbatim && !TrimBlanks(lines_[end].text).empty() &&
             TrimBlanks(lines_[end].text)[0] == '['))
        ++end;
    while (end > lastSection + 1 && TrimBlanks(lines_[end - 1].text).empty()) --end;
    return end;
}

void RegistryDocument::SetValue(const KeyPath& key, const std::string& name, const RegistryValue& value) {
    Line line;
    line.kind = LineKind::Value;
    line.key = key;
    line.valueName = name;
    line.value = value;
    line.text = FormatValueLine(name, value);

    // Keep the value where it was written; drop earlier duplicates so the file says it once.
    size_t last = lines_.size();
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == LineKind::Value && SameName(lines_[i].valueName, name) && SamePath(lines_[i].key, key))
            last = i;
    if (last != lines_.size()) {
        // As on Windows, the name keeps the case it was first written with.
        line.valueName = lines_[last].valueName;
        line.text = FormatValueLine(line.valueName, value);
        lines_[last] = std::move(line);
        // Walks down from the entry before the replaced one, so an erase shifts only entries
        // already visited.
        for (size_t i = last; i-- > 0;) {
            if (lines_[i].kind == LineKind::Value && SameName(lines_[i].valueName, name) &&
                SamePath(lines_[i].key, key))
                lines_.erase(lines_.begin() + static_cast<long>(i));
        }
        return;
    }
    AddKey(key);
    lines_.insert(lines_.begin() + static_cast<long>(InsertionPointForKey(key)), std::move(line));
}

bool RegistryDocument::DeleteValue(const KeyPath& key, const std::string& name) {
    bool deleted = false;
    // Removes every duplicate, since an earlier assignment left behind would become the value that
    // FindValue returns. Going backwards keeps the indices still to be visited valid. The section
    // line stays, so the key still exists.
    for (size_t i = lines_.size(); i-- > 0;) {
        if (lines_[i].kind == LineKind::Value && SameName(lines_[i].valueName, name) && SamePath(lines_[i].key, key)) {
            lines_.erase(lines_.begin() + static_cast<long>(i));
            deleted = true;
        }
    }
    return deleted;
}

std::string FormatValueLine(const std::string& name, const RegistryValue& value) {
    std::string line = name.empty() ? std::string("@") : Quote(name);
    line += "=";
    const std::vector<uint8_t>& data = value.data;

    // The quoted form is used only when reading it back gives the same bytes: exactly one zero, at
    // the end, and no line breaks. A REG_SZ holding just the byte 61 is therefore written as
    // hex(1):61.
    bool plainString = value.type == REG_SZ && !data.empty() && data.back() == 0;
    for (size_t i = 0; plainString && i + 1 < data.size(); ++i)
        plainString = data[i] != 0 && data[i] != '\n' && data[i] != '\r';
    if (plainString) return line + Quote(std::string(data.begin(), data.end() - 1));

    char number[32];
    // A REG_DWORD of any other size falls through to the hex(4): form, which keeps its bytes
    // exactly.
    if (value.type == REG_DWORD && data.size() == 4) {
        uint32_t dword = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                         (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
        snprintf(number, sizeof(number), "dword:%08x", dword);
        return line + number;
    }
    if (value.type == REG_BINARY) {
        line += "hex:";
    } else {
        snprintf(number, sizeof(number), "hex(%x):", value.type);
        line += number;
    }
    size_t column = line.size();
    for (size_t i = 0; i < data.size(); ++i) {
        snprintf(number, sizeof(number), "%02x", data[i]);
        line += number;
        column += 2;
        // Leaves before the comma, because ParseHexBytes refuses data that ends in one; it also
        // means no wrap follows the last byte.
        if (i + 1 == data.size()) break;
        line += ",";
        ++column;
        // Breaks only after a comma, as ParseHexBytes requires. A line starting with "a"=hex:
        // begins at column 8 and grows by 3 per byte, so it wraps after 23 bytes, at column 77.
        // Continuation lines start at 2 for their indent and hold 25 bytes.
        if (column >= kWrapColumn) {
            line += "\\\n  ";
            column = 2;
        }
    }
    return line;
}

}  // namespace velto_registry
