#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One PDF value as the file writes it, read and written by the program's own small
// parser: the passes over a written file that change a few thousand small objects (a
// page's links, an outline) read and write them here, at a fraction of what qpdf's
// object model costs for each. Dictionaries keep their keys in the file's order; reals
// keep the text they were written with, strings their bytes and whether they were
// written in hexadecimal, so that what is written back reads as what was read.
class PdfValue
{
public:
    enum class Kind : std::uint8_t { Null, Boolean, Integer, Real, String, Name, Array, Dictionary, Reference, Raw };

    // A file the parser cannot read as PDF; what stood where.
    struct SyntaxError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    PdfValue() = default;
    static PdfValue boolean(bool value);
    static PdfValue integer(std::int64_t value);
    // text: a number as PDF writes it ("1.5", "-.25").
    static PdfValue real(std::string text);
    static PdfValue string(std::string bytes, bool hex = false);
    // name: without its slash, its characters unescaped ("Type").
    static PdfValue name(std::string name);
    static PdfValue array(std::vector<PdfValue> items = {});
    static PdfValue dictionary();
    static PdfValue reference(int number, int generation = 0);
    // Values already in PDF syntax, written as they stand (one or more, blank-separated):
    // what was read from a file and is written back unchanged, without a value of its own
    // held for each.
    static PdfValue raw(std::string text);
    // A text string as PDF stores it: PDFDocEncoding where plain ASCII holds the text,
    // else UTF-16BE with its byte-order mark.
    static PdfValue text(const QString& text);

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool isDictionary() const { return m_kind == Kind::Dictionary; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isReference() const { return m_kind == Kind::Reference; }
    bool isName(std::string_view name) const { return m_kind == Kind::Name && text() == name; }

    bool booleanValue() const { return m_number != 0; }
    std::int64_t integerValue() const { return m_number; }
    // Reference: the object's number and generation.
    int objectNumber() const { return int(m_number); }
    int generation() const { return m_generation; }
    // Name (without its slash), String (its bytes), Real (its text).
    const std::string& text() const { return m_long ? *m_long : m_text; }

    // Array.
    const std::vector<PdfValue>& items() const { return m_items ? *m_items : noItems(); }
    // The items to change in place (copied first when another value shares them).
    std::vector<PdfValue>& editItems() { return ownItems(); }
    // Dictionary: the number of keys.
    size_t size() const { return items().size() / 2; }

    // Dictionary: the value of key (null when absent), and changes.
    const PdfValue& get(std::string_view key) const;
    // The value of key to change in place; null when absent.
    PdfValue* find(std::string_view key);
    bool has(std::string_view key) const;
    void set(std::string_view key, PdfValue value);
    void remove(std::string_view key);

    // Parses one value from bytes at pos, leaving pos after it (white space and comments
    // before it skipped). "n g R" is read as a reference. Nested arrays and dictionaries
    // deeper than kMaxDepth are refused, as is anything that is no value. Throws
    // SyntaxError.
    static PdfValue parse(std::string_view bytes, size_t& pos);
    static constexpr int kMaxDepth = 256;
    // The same for a value of which only the top level is to be looked at or changed: a
    // dictionary's keys are read, each value kept as the text it was written with (Raw),
    // found without building it; parse() reads such a value when it is needed. Any other
    // value is read whole.
    static PdfValue parseTopLevel(std::string_view bytes, size_t& pos);

    // The value a Raw holds, read; any other value itself. Throws SyntaxError.
    PdfValue parsed() const;

    // The value in PDF syntax, appended to out.
    void write(QByteArray& out) const;
    QByteArray written() const;

    // Skips white space and comments from pos.
    static void skipSpace(std::string_view bytes, size_t& pos)
    {
        while (pos < bytes.size()) {
            if (isSpace(bytes[pos])) {
                ++pos;
            } else if (bytes[pos] == '%') {
                while (pos < bytes.size() && bytes[pos] != '\n' && bytes[pos] != '\r')
                    ++pos;
            } else {
                break;
            }
        }
    }
    static bool isSpace(char c) { return kClass[static_cast<unsigned char>(c)] == kSpace; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isDelimiter(char c) { return kClass[static_cast<unsigned char>(c)] == kDelimiter; }

private:
    static PdfValue withText(Kind kind, std::string text);
    static const std::vector<PdfValue>& noItems();
    // The items, this value's own to change: shared ones are copied first.
    std::vector<PdfValue>& ownItems();
    static PdfValue parseValue(std::string_view bytes, size_t& pos, int depth);
    // The dictionary whose "<<" ends before pos; with topLevel, its values kept as their
    // text.
    static PdfValue parseDictionary(std::string_view bytes, size_t& pos, int depth, bool topLevel);
    // The first byte of the value at pos, white space before it skipped; refuses a value
    // nested deeper than kMaxDepth and the end of the data.
    static char valueStart(std::string_view bytes, size_t& pos, int depth);
    // Steps over one value from pos (white space before it skipped), building nothing.
    static void skipValue(std::string_view bytes, size_t& pos, int depth);

    // What each byte is to the syntax: white space, a delimiter, or a regular character.
    static constexpr std::uint8_t kRegular = 0, kSpace = 1, kDelimiter = 2;
    static constexpr std::uint8_t kClass[256] = {
        1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0,   // NUL, TAB, LF, FF, CR
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        1, 0, 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 2,   // space % ( ) /
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0,   // < >
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0,   // [ ]
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0,   // { }
    };

    // Texts longer than this are shared between copies (m_long), as are items: a value
    // read once from a file (a destination of a hundred thousand numbers, a string of
    // megabytes) is handed to every link that names it without being copied.
    static constexpr size_t kSharedText = 64;

    Kind m_kind = Kind::Null;
    bool m_hex = false;
    int m_generation = 0;
    std::int64_t m_number = 0;
    std::string m_text;
    std::shared_ptr<const std::string> m_long;
    // An array's items; a dictionary's keys (names) and values, one after the other.
    // Shared between copies until one of them changes (ownItems); null when there are none.
    std::shared_ptr<std::vector<PdfValue>> m_items;
};
