// The small XML reader of xml_document.h: a recursive descent over the
// grammar of elements, attributes, comments, processing instructions and
// CDATA sections, enough for any model description. Refuses what it does not
// read (a document type declaration, an unknown entity) rather than guess.

#include <cstdint>

#include "blocks/xml_document.h"

namespace simhost {
namespace {

constexpr int max_depth = 256;  // far deeper than any model description

// One cursor, pos_, moves forward through text_. A parsing method expects it at the start of its
// construct and, on success, leaves it just past the end. On failure the method returns false with
// the reason in error_, its callers pass that false up, and document() turns it into a result
// without a root. The cursor is not rewound, so a Reader serves for one document.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(normalise_line_ends(text)) {}

    XmlParse document() {
        XmlParse result;
        // Skipped first, because declaration() looks for its opening mark exactly at the cursor.
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;  // a UTF-8 byte order mark
        if (!declaration()) return failed();
        if (!misc()) return failed();
        if (at_end() || peek() != '<') {
            fail("no root element");
            return failed();
        }
        // Built apart from the result, so that a failure halfway through returns no partial tree.
        XmlElement root;
        if (!element(root, 0)) return failed();
        if (!misc()) return failed();
        if (!at_end()) {
            fail("content after the root element");
            return failed();
        }
        result.root = std::move(root);
        return result;
    }

  private:
    // XML reads \r\n and a lone \r as \n before anything else.
    static std::string normalise_line_ends(std::string_view in) {
        std::string out;
        out.reserve(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] == '\r') {
                out.push_back('\n');
                // The \n of a pair is passed over, since one has just been written: "a\r\nb\rc"
                // becomes "a\nb\nc".
                if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
            } else {
                out.push_back(in[i]);
            }
        }
        return out;
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    // Near the end of the text this compares with what is left and gives false, so callers need no
    // length check. The cursor may equal the size but not exceed it, or compare throws.
    bool starts(std::string_view s) const { return text_.compare(pos_, s.size(), s) == 0; }

    bool fail(const std::string& what) {
        if (error_.empty()) {
            int line = 1;
            for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
            error_ = "line " + std::to_string(line) + ": " + what;
        }
        return false;
    }
    XmlParse failed() const { return XmlParse{std::nullopt, error_}; }

    // A \r needs no case here, as normalise_line_ends has replaced it.
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }
    void skip_space() {
        while (!at_end() && is_space(peek())) ++pos_;
    }

    // Names: ASCII letters, digits and . - _ : plus any non-ASCII byte
    // (the rest of a UTF-8 name), not starting with a digit, '.' or '-'.
    static bool name_start(unsigned char c) {
        // The parameter is unsigned so that the bytes of a UTF-8 sequence compare as 0x80 and
        // above; a plain char could make them negative.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
               c >= 0x80;
    }
    static bool name_char(unsigned char c) {
        return name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
    }
    bool name(std::string& out) {
        if (at_end() || !name_start(static_cast<unsigned char>(peek()))) {
            return fail("a name was expected");
        }
        const std::size_t begin = pos_;
        while (!at_end() && name_char(static_cast<unsigned char>(peek()))) ++pos_;
        out.assign(text_, begin, pos_ - begin);
        return true;
    }

    // Skips up to and past `end`.
    bool skip_past(std::string_view end, const char* what) {
        const std::size_t found = text_.find(end, pos_);
        // The cursor has not moved yet, so the error names the line where the construct opens, not
        // the end of the text.
        if (found == std::string::npos) return fail(std::string("unterminated ") + what);
        pos_ = found + end.size();
        return true;
    }

    bool comment() {
        pos_ += 4;  // "<!--"
        // XML allows "--" in a comment only as part of the closing mark, so the first one found
        // must be that mark: <!-- a -- b --> fails at its inner dashes. The cursor moves there
        // before the test, so that the error names their line.
        const std::size_t found = text_.find("--", pos_);
        if (found == std::string::npos) return fail("unterminated comment");
        pos_ = found;
        if (!starts("-->")) return fail("\"--\" inside a comment");
        pos_ += 3;
        return true;
    }

    // Comments, processing instructions and white space, outside the root.
    bool misc() {
        for (;;) {
            skip_space();
            if (starts("<!--")) {
                if (!comment()) return false;
            } else if (starts("<?")) {
                if (!skip_past("?>", "processing instruction")) return false;
            } else if (starts("<!DOCTYPE")) {
                return fail("a document type declaration, which is not read");
            } else {
                return true;
            }
        }
    }

    // The XML declaration, if any: only UTF-8 (or its subset ASCII) is read,
    // since values are taken byte for byte.
    bool declaration() {
        // White space must follow the name, so that an instruction such as <?xml-stylesheet is
        // left to misc(). The length is tested before the index is used.
        if (!starts("<?xml") || pos_ + 5 >= text_.size() || !is_space(text_[pos_ + 5])) {
            return true;
        }
        const std::size_t end = text_.find("?>", pos_);
        if (end == std::string::npos) return fail("unterminated XML declaration");
        const std::string_view decl(text_.data() + pos_, end - pos_);
        const std::size_t key = decl.find("encoding");
        // A declaration that names no encoding passes, and the text is read as UTF-8, XML's
        // default.
        if (key != std::string_view::npos) {
            const std::size_t quote = decl.find_first_of("\"'", key);
            // The value must close with the same kind of quote that opened it. If there is no
            // opening quote, npos carries through to the error below.
            const std::size_t close =
                quote == std::string_view::npos ? quote : decl.find(decl[quote], quote + 1);
            if (close == std::string_view::npos) return fail("a malformed XML declaration");
            std::string name(decl.substr(quote + 1, close - quote - 1));
            for (char& c : name) {
                // Checked before the name can be quoted in an error message. Lower case then makes
                // the comparison below ignore case, so "UTF-8" is accepted.
                const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                     (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                if (!allowed) return fail("a malformed XML declaration");
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            if (name != "utf-8" && name != "us-ascii") {
                return fail("the encoding " +
                            std::string(decl.substr(quote + 1, close - quote - 1)) +
                            ", which is not read (UTF-8 only)");
            }
        }
        pos_ = end + 2;
        return true;
    }

    // Writes one to four bytes: the first carries the length mark and the top bits, each later one
    // six bits over 0x80. U+20AC takes the three-byte branch and becomes E2 82 AC. The range is
    // not checked here; reference() does that first.
    static void append_utf8(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    // After the '&': one of the five predefined entities or a character
    // reference, appended to `out`.
    bool reference(std::string& out) {
        const std::size_t semicolon = text_.find(';', pos_);
        // Twelve characters leave room for the longest accepted name, four letters, and for
        // #x10FFFF with some leading zeros. The limit keeps a stray '&' from pairing with a ';'
        // much further on.
        if (semicolon == std::string::npos || semicolon - pos_ > 12) {
            return fail("an '&' that starts no reference");
        }
        const std::string_view ref(text_.data() + pos_, semicolon - pos_);
        // A reference is a name or #digits up to the ';': anything else
        // is a bare '&', and is never quoted back.
        for (const char c : ref.substr(ref.empty() || ref[0] != '#' ? 0 : 1)) {
            if (!name_char(static_cast<unsigned char>(c))) {
                return fail("an '&' that starts no reference");
            }
        }
        if (ref == "lt") {
            out.push_back('<');
        } else if (ref == "gt") {
            out.push_back('>');
        } else if (ref == "amp") {
            out.push_back('&');
        } else if (ref == "quot") {
            out.push_back('"');
        } else if (ref == "apos") {
            out.push_back('\'');
        } else if (ref.size() >= 2 && ref[0] == '#') {
            // Only a lower-case x marks hexadecimal, as XML has it; "#X41" fails below at the X.
            const bool hex = ref[1] == 'x';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            if (digits.empty()) return fail("an empty character reference");
            std::uint32_t c = 0;
            for (const char d : digits) {
                std::uint32_t v;
                if (d >= '0' && d <= '9') {
                    v = static_cast<std::uint32_t>(d - '0');
                } else if (hex && d >= 'a' && d <= 'f') {
                    v = static_cast<std::uint32_t>(d - 'a' + 10);
                } else if (hex && d >= 'A' && d <= 'F') {
                    v = static_cast<std::uint32_t>(d - 'A' + 10);
                } else {
                    return fail("a malformed character reference");
                }
                // Testing the limit after each digit also prevents overflow: the largest value
                // that can be carried on is 0x10FFFF, and times 16 plus 15 that is 0x10FFFFF, well
                // within 32 bits. For "#x41" the steps are 4, then 4 * 16 + 1 = 65, an 'A'.
                c = c * (hex ? 16 : 10) + v;
                if (c > 0x10FFFF) return fail("a character reference beyond Unicode");
            }
            // XML 1.0's characters: no NUL or other C0 controls but tab and
            // line ends, no surrogates, no U+FFFE or U+FFFF.
            const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                                 (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
            if (!allowed) return fail("a character reference to a character XML does not allow");
            append_utf8(out, c);
        } else {
            return fail("the entity &" + std::string(ref) + "; (only the five predefined ones)");
        }
        pos_ = semicolon + 1;
        return true;
    }

    bool attribute_value(std::string& out) {
        if (at_end() || (peek() != '"' && peek() != '\'')) return fail("a quoted value expected");
        // The other kind of quote may stand inside the value as an ordinary character.
        const char quote = peek();
        ++pos_;
        for (;;) {
            if (at_end()) return fail("unterminated attribute value");
            const char c = peek();
            if (c == quote) break;
            if (c == '<') return fail("'<' in an attribute value");
            if (c == '&') {
                ++pos_;
                // What a reference yields goes straight to the output and is not looked at again.
                // So &quot; does not end the value, &lt; is allowed, and &#10; stays a line end
                // where a literal one becomes a space.
                if (!reference(out)) return false;
                continue;
            }
            // A literal tab or line end in a value reads as a space.
            out.push_back(c == '\t' || c == '\n' ? ' ' : c);
            ++pos_;
        }
        ++pos_;
        return true;
    }

    // Character data between tags: dropped, but its references checked.
    bool text() {
        while (!at_end() && peek() != '<') {
            if (peek() == '&') {
                ++pos_;
                std::string ignored;
                if (!reference(ignored)) return false;
            } else {
                // XML bars this mark in plain text. The one that closes a CDATA section does not
                // get here, since element() skips the section whole.
                if (starts("]]>")) return fail("\"]]>\" in text");
                ++pos_;
            }
        }
        return true;
    }

    bool element(XmlElement& e, int depth) {
        // Bounds the recursion, and with it the stack used. The root has depth 0, so 257 nested
        // levels pass and the next one fails.
        if (depth > max_depth) return fail("elements nested too deep");
        ++pos_;  // '<'
        if (!name(e.name)) return false;
        for (;;) {
            // Remembered to tell whether any white space was skipped: a="1"b="2" is refused. That
            // test comes after the ones for "/>" and '>', which need no space before them.
            const std::size_t before = pos_;
            skip_space();
            if (at_end()) return fail("unterminated start tag of " + e.name);
            if (starts("/>")) {
                pos_ += 2;
                return true;
            }
            if (peek() == '>') {
                ++pos_;
                break;
            }
            if (pos_ == before) return fail("white space expected between attributes");
            std::string key;
            if (!name(key)) return false;
            skip_space();
            if (at_end() || peek() != '=') return fail("'=' expected after " + key);
            ++pos_;
            skip_space();
            std::string value;
            if (!attribute_value(value)) return false;
            for (const auto& [k, v] : e.attributes) {
                if (k == key) return fail("attribute " + key + " given twice");
            }
            // Left out to match libxml2, which keeps namespace declarations apart from attributes.
            // The search from position 0 matches only at the start, and the colon is part of it,
            // so an attribute named xmlnsx is kept.
            if (key == "xmlns" || key.rfind("xmlns:", 0) == 0) continue;
            e.attributes.emplace_back(std::move(key), std::move(value));
        }
        // Content, up to the end tag.
        for (;;) {
            // Returns at a '<' or at the end of the text, so the tests below only have to tell the
            // kinds of markup apart.
            if (!text()) return false;
            if (at_end()) return fail("no end tag for " + e.name);
            if (starts("</")) {
                pos_ += 2;
                std::string end;
                if (!name(end)) return false;
                if (end != e.name) return fail("end tag " + end + " does not close " + e.name);
                skip_space();
                if (at_end() || peek() != '>') return fail("'>' expected after </" + end);
                ++pos_;
                return true;
            }
            // Comments and CDATA sections are tested before the bare "<!" that they also begin
            // with. What remains after all these tests is taken as a child's start tag.
            if (starts("<!--")) {
                if (!comment()) return false;
            } else if (starts("<![CDATA[")) {
                if (!skip_past("]]>", "CDATA section")) return false;
            } else if (starts("<?")) {
                if (!skip_past("?>", "processing instruction")) return false;
            } else if (starts("<!")) {
                return fail("markup declarations are not read");
            } else {
                // The child is added first and filled in place. The reference to it stays valid,
                // because the nested call adds only to the child's own vector.
                e.children.emplace_back();
                if (!element(e.children.back(), depth + 1)) return false;
            }
        }
    }

    std::string text_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace

// The tree owns its strings and the Reader works on its own copy, so `text` need not outlive the
// call.
XmlParse parse_xml_small(std::string_view text) { return Reader(text).document(); }

}  // namespace simhost
