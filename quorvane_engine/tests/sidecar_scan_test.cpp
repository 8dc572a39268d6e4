// The scanner behind the cursor and key press sidecar loaders must change nothing but their
// speed: every text gives the same samples, skips and refusals through it as through the
// general JSON reader alone.
#include <QByteArray>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/keystroke_recording.h"

namespace quorvane {
namespace {

using CursorRoute = CursorRecording::ParseRoute;
using KeyRoute = KeystrokeRecording::ParseRoute;

// Everything a cursor parse gives, as text (reals by their bits), or its refusal.
std::string cursorOutcome(const QByteArray& text, CursorRoute route) {
    // Holds the result as one string, so two routes are compared with a single string equality
    // that covers samples, skips and refusal together.
    std::ostringstream out;
    try {
        // The parse finishes before the first write to the stream, so a parse that throws leaves
        // the refusal message alone, with no samples in front of it.
        const auto parsed = CursorRecording::parseSidecarReport(text, route);
        for (const CursorPosition& s : parsed.samples) {
            // Default stream output keeps six significant digits, so 0.1 and 0.10000001 would
            // print alike, and two reals one bit apart would pass as equal. The bit pattern also
            // tells NaN payloads apart and does not rest on how the stream prints a real.
            out << std::bit_cast<std::uint64_t>(s.x()) << ' ' << std::bit_cast<std::uint64_t>(s.y()) << ' '
                << s.timestampMicros() << ' ' << s.isClicked() << ' ' << int(s.state()) << '\n';
        }
        // The count is written apart from the reasons, because more entries can be skipped than
        // are named in the list. Comparing the reasons alone would miss a difference past the last
        // named one.
        out << "skipped " << parsed.skippedCount << '\n';
        // The reasons go in as given, so their order and exact wording have to match between the
        // routes too.
        for (const std::string& reason : parsed.skipped) {
            out << reason << '\n';
        }
    } catch (const std::exception& e) {
        // The message is part of the outcome: two routes that both refuse a text but word it
        // differently do not agree.
        out << "refused: " << e.what();
    }
    return out.str();
}

// The key press counterpart of cursorOutcome. The parse hands back events without a skip report,
// so a skipped line shows here only as an event that is absent.
std::string keyOutcome(const QByteArray& text, KeyRoute route) {
    std::ostringstream out;
    try {
        for (const KeystrokeEvent& e : KeystrokeRecording::parseSidecar(text, route)) {
            // The brackets make an empty label visible and show where a label ending in a space
            // stops.
            out << e.timestampMicros() << " [" << e.label() << "]\n";
        }
    } catch (const std::exception& e) {
        out << "refused: " << e.what();
    }
    return out.str();
}

// The general reader's outcome serves as the expected value, so a new text can be added without
// working out what it should parse to. The check is non-fatal, so the loops that call it go on to
// the remaining texts.
void expectCursorRoutesAgree(const QByteArray& text) {
    // The failure message quotes at most the first 300 bytes, as some texts repeat an entry a
    // thousand times or more.
    EXPECT_EQ(cursorOutcome(text, CursorRoute::scanFirst), cursorOutcome(text, CursorRoute::generalOnly))
        << "text: " << text.left(300).toStdString();
}

// Same comparison for the key press loader, with the general reader again as the reference.
void expectKeyRoutesAgree(const QByteArray& text) {
    EXPECT_EQ(keyOutcome(text, KeyRoute::scanFirst), keyOutcome(text, KeyRoute::generalOnly))
        << "text: " << text.left(300).toStdString();
}

// A text that may hold NUL bytes.
template <std::size_t N>
QByteArray raw(const char (&text)[N]) {
    // N counts the literal's closing NUL, so N - 1 keeps the written bytes alone. "[]\0junk" has N
    // = 8 and gives 7 bytes, whereas building from a plain char pointer would stop at the first
    // NUL and leave "[]".
    return QByteArray(text, N - 1);
}

// Builds a JSON array of count copies of item followed by one last entry: repeated("{}", 2, "7")
// gives [{},{},7]. The last entry needs no comma after it, which keeps the array well formed. An
// item may itself hold several entries separated by commas.
QByteArray repeated(const QByteArray& item, int count, const QByteArray& then) {
    QByteArray text = "[";
    for (int i = 0; i < count; ++i) text += item + ",";
    return text + then + "]";
}

TEST(SidecarScan, CursorTextsReadAlikeThroughTheScannerAndTheGeneralReader) {
    // A refused text yields just its message, so a text that may be refused belongs in an entry of
    // its own, where it hides no other samples. In the two long mixtures, replace turns each '1'
    // into a sample and its comma. With 48 of them an item holds 49 samples and a 7, so 1200 items
    // and the final 7 make 1201 unreadable entries in 60,001, about 2 percent. With 98 the same
    // 1201 stand among 120,001, about 1 percent.
    const std::vector<QByteArray> texts{
        // As the recorder writes them.
        R"([{"x":1.5,"y":2.25,"timestampMicros":100,"isClicked":false,"state":"arrow"},)"
        R"({"x":3.0,"y":4.0,"timestampMicros":200,"isClicked":true,"state":"iBeam"}])",
        "[]", " [ ] \n", "[{\"x\":1,\"y\":2,\"timestampMicros\":3}]",
        // Numbers: exponents, signs, integers and reals, long mantissas, the limits of a real.
        R"([{"x":1e2,"y":-2.5E-3,"timestampMicros":1.09e5},{"x":1E+2,"y":0.1e1,"timestampMicros":3}])",
        R"([{"x":-0,"y":-0.0,"timestampMicros":-5},{"x":-12,"y":-3.75,"timestampMicros":-0}])",
        R"([{"x":1,"y":2.0,"timestampMicros":109000.0},{"x":123456789012345678,"y":-123456789012345678,"timestampMicros":999999999999999999}])",
        R"([{"x":1234567890123456789,"y":-9223372036854775809,"timestampMicros":12345678901234567890}])",
        R"([{"x":0.1000000000000000055511151231257827021181583404541015625,"y":2.2250738585072011e-308,"timestampMicros":1}])",
        R"([{"x":4.9e-324,"y":1e-400,"timestampMicros":2},{"x":1.7976931348623157e308,"y":0,"timestampMicros":9.2233720368547758e18}])",
        R"([{"x":1,"y":2,"timestampMicros":-9.2233720368547758e18},{"x":1,"y":2,"timestampMicros":1.5},{"x":1,"y":2,"timestampMicros":1e30}])",
        R"([{"x":9007199254740993.0,"y":9007199254740992.5,"timestampMicros":1},{"x":0.3,"y":1e22,"timestampMicros":2},)"
        R"({"x":1e23,"y":4.35e-22,"timestampMicros":3},{"x":0.000000000000000000001234,"y":123.456e-25,"timestampMicros":4},)"
        R"({"x":12345678901234567.89,"y":-1.00000000000000000000e0,"timestampMicros":5},{"x":5e-324,"y":1e00001,"timestampMicros":6}])",
        // Whitespace everywhere JSON allows it.
        "\n [ \t{ \"x\" : 1 ,\r\n\"y\":2,\"timestampMicros\" :3 } ,\n{\"x\":4,\"y\":5,\"timestampMicros\":6}\n]\n ",
        // Other keys, nested or not; keys in any order, twice, null for optional ones.
        R"([{"x":1,"y":2,"timestampMicros":3,"extra":"a","n":null,"b":true,"f":false,"num":-1.5e3},)"
        R"({"x":1,"y":2,"timestampMicros":4,"nested":{"a":[1,{"b":"]}"}]}},{"x":1,"y":2,"timestampMicros":5,"e":"\"}"}])",
        R"([{"state":"pointingHand","timestampMicros":7,"y":2,"isClicked":true,"x":1},)"
        R"({"x":1,"x":9,"y":2,"timestampMicros":8,"isClicked":true,"isClicked":null,"state":"iBeam","state":null},)"
        R"({"x":1,"y":2,"timestampMicros":9,"state":"noSuchShape"},{"x":1,"y":2,"timestampMicros":9,"state":"i\u0042eam"},)"
        R"({"\u0078":5,"y":2,"timestampMicros":10},{"x":1,"y":2,"timestampMicros":11,"caf\u00e9":1,"x":"a"}])",
        // Garbage entries among good samples.
        R"([{"x":1,"y":2,"timestampMicros":3},7,"s",null,true,[1,2],{},{"x":"1","y":2,"timestampMicros":3},)"
        R"({"x":1,"y":2},{"x":1,"y":2,"timestampMicros":4,"isClicked":1},{"x":1,"y":2,"timestampMicros":5,"state":5},)"
        R"({"x":null,"y":2,"timestampMicros":5},{"x":1,"y":2,"timestampMicros":"6"},{"x":[],"y":2,"timestampMicros":6},)"
        R"({"x":1,"y":2,"timestampMicros":6}])",
        // Not JSON, or not the expected document.
        "", "   ", "{}", "\"text\"", "7", "[", "[7", "[7,", "[,1]", "[1,]", "[1 2]", "[]]", "[] x", raw("[]\0junk"),
        R"([{"x":1,"y":2,"timestampMicros":3})", R"([{"x":1,"y":2,"timestampMicros":3},)",
        R"([{"x":1,"y":2,"timestampMicros":3},{"x":1,"y")", R"([{"x":1,"y":2,"timestampMicros":3} {"x":1}])",
        R"([{"x":01,"y":2,"timestampMicros":3}])", R"([{"x":1.,"y":2,"timestampMicros":3}])",
        R"([{"x":-,"y":2,"timestampMicros":3}])", R"([{"x":1e,"y":2,"timestampMicros":3}])",
        R"([{"x":1,"y":2,"timestampMicros":3}]x)", R"([{"x":1e999,"y":2,"timestampMicros":3}])",
        R"([{"x":1,"y":2,"timestampMicros":3,"big":-1e400}])",
        "[{\"x\":1,\"y\":2,\"timestampMicros\":3,\"long\":" + QByteArray(400, '9') + "}]",
        R"([{"x":1,"y":2,"timestampMicros":3,"isClicked":tru}])", R"([{"x":1,"y":2,"timestampMicros":3,"n":nul}])",
        R"([{"x":1,"y":2,"timestampMicros":3,}])", R"([{"x":1,"y":2,"timestampMicros":3,"s":"a\qb"}])",
        raw("[{\"x\":1,\"y\":2,\"timestampMicros\":3}\0,{\"x\":1,\"y\":2,\"timestampMicros\":4}]"),
        raw("[7\0,{\"x\":1,\"y\":2,\"timestampMicros\":4}]"),
        "\xEF\xBB\xBF[{\"x\":1,\"y\":2,\"timestampMicros\":3}]", "[\xEF\xBB\xBF{\"x\":1,\"y\":2,\"timestampMicros\":3}]",
        "[{\"x\":1,\"y\":2,\"timestampMicros\":3,\"state\":\"\xFF\"}]",
        "[{\"x\":1,\"y\":2,\"timestampMicros\":3,\"state\":\"\xC3\xA9\"}]",
        "[{\"x\":1,\"y\":2,\"timestampMicros\":3,\"state\":\"a\tb\"}]",
        "[{\"x\":1,\"y\":2,\"timestampMicros\":3,\"d\":" + QByteArray(600, '[') + QByteArray(600, ']') + "}]",
        "[{\"x\":1,\"y\":2,\"timestampMicros\":3}," + QByteArray(1000, '[') + "]",
        // Counts of unreadable entries around the refusal, and more skips than are named.
        repeated("{}", 1000, R"({"x":1,"y":2,"timestampMicros":3})"),
        repeated("{}", 1001, R"({"x":1,"y":2,"timestampMicros":3})"),
        repeated(R"({"x":1},{"x":1,"y":2,"timestampMicros":3})", 25, R"({"x":1,"y":2,"timestampMicros":3})"),
        repeated(R"({"x":1,"y":2,"timestampMicros":3},)" + QByteArray(48, '1').replace("1", R"({"x":2,"y":2,"timestampMicros":4},)") + "7",
                 1200, "7"),
        repeated(R"({"x":1,"y":2,"timestampMicros":3},)" + QByteArray(98, '1').replace("1", R"({"x":2,"y":2,"timestampMicros":4},)") + "7",
                 1200, "7"),
        R"([{"x":1},2])",
    };
    for (const QByteArray& text : texts) {
        expectCursorRoutesAgree(text);
    }
}

// Every way of cutting or damaging one byte of a short file, pretty or compact.
TEST(SidecarScan, CursorTextsCutOrDamagedAnywhereReadAlike) {
    // One compact and one pretty file, which between them hold exponents, a nested array, an
    // escaped quote, both line ends and a bare 7 that is not a sample. They stay short because the
    // number of parses grows with length times replacements.
    const QByteArray files[] = {
        R"([{"x":1.5,"y":-2e1,"timestampMicros":100,"isClicked":true,"state":"iBeam"},{"x":3,"y":4.0,"timestampMicros":2.0E2,"o":null},7])",
        "[\n  {\"x\": 1.5, \"y\": 2, \"timestampMicros\": 100},\r\n  {\"other\": [1, \"a\\\"\"], \"x\": 3, \"y\": 4, \"timestampMicros\": 200}\n]\n",
    };
    // JSON's structural characters, pieces of numbers, whitespace, a stray letter, the escape sign
    // and NUL. This is an array of char and not a string, so the loop visits the final '\0' like
    // the others.
    const char replacements[] = {'"', ',', '}', ']', '{', '0', '-', 'e', '.', ' ', '\n', 'x', '\\', '\0'};
    for (const QByteArray& file : files) {
        // Runs up to and including the file's size, so the cuts go from the empty text to the
        // whole file.
        for (qsizetype at = 0; at <= file.size(); ++at) {
            expectCursorRoutesAgree(file.left(at));
            // The full length is a valid cut but not a valid index, so the loop must leave before
            // a byte is overwritten there.
            if (at == file.size()) break;
            for (char c : replacements) {
                // A fresh copy for each replacement keeps the damage to one byte; writing to it
                // leaves the original file unchanged.
                QByteArray damaged = file;
                // Overwrites and does not insert, so the length stays the same. Where the byte
                // already equals the replacement, the intact file is simply compared again.
                damaged[at] = c;
                expectCursorRoutesAgree(damaged);
            }
        }
    }
}

TEST(SidecarScan, KeyPressLinesReadAlikeThroughTheScannerAndTheGeneralReader) {
    // A key press file holds one object per line and not an array, so one text can carry many
    // cases, good and bad. The literal is split before "C" because a hex escape takes in all hex
    // digits that follow, and \x98C would be read as one escape. The last two texts put 1001 and
    // 1000 lines of {} ahead of one good event; replace does not look again at the line ends it
    // inserts.
    const std::vector<QByteArray> texts{
        // As the recorder writes them, raw UTF-8 or escaped, any line ends.
        "{\"timestampMicros\":5,\"label\":\"\xE2\x8C\x98" "C\"}\n{\"timestampMicros\":6,\"label\":\"\"}\n",
        R"({"timestampMicros":123456789,"label":"\u2318\u21e7S"})" "\r\n" R"({"label":"F5","timestampMicros":-7})" "\r",
        " \t{ \"timestampMicros\" : 5 , \"label\" : \"\xE2\x86\xA9\" } \f\n\n\v{\"timestampMicros\":1}\n",
        // Labels: typing is blanked, escapes decoded, null or absent is empty.
        R"({"timestampMicros":1,"label":"a"})" "\n" R"({"timestampMicros":2,"label":null})" "\n"
        R"({"timestampMicros":3,"label":"\"\\\/\b\f\n\r\t"})" "\n" R"({"timestampMicros":4,"label":"\ud83d\ude00\u0000x"})" "\n" + raw("{\"timestampMicros\":4,\"label\":\"a\0\"}\n") +
        R"({"timestampMicros":5,"label":"\u2303\u00e9"})" "\n" R"({"timestampMicros":6,"label":"a","label":null})",
        // Not events, or not JSON.
        R"({"timestampMicros":1.0,"label":"F1"})" "\n" R"({"timestampMicros":1e3})" "\n"
        R"({"timestampMicros":12345678901234567890})" "\n" R"({"timestampMicros":-12345678901234567890})" "\n"
        R"({"timestampMicros":"5"})" "\n" R"({"label":"F2"})" "\n" "7\n{}\n[1]\nnull\n"
        R"({"timestampMicros":5,"label":5})" "\n" R"({"timestampMicros":5,"other":[1]})" "\n"
        R"({"timestampMicros":5,"label":"\ud800"})" "\n" R"({"timestampMicros":5,"label":"\udc00\ud800"})" "\n"
        R"({"timestampMicros":5,"label":"\ud800\u0041"})" "\n" R"({"timestampMicros":5,"label":"\u12G4"})" "\n"
        "{\"timestampMicros\":5,\"label\":\"\xC0\xAF\"}\n{\"timestampMicros\":5,\"label\":\"\xED\xA0\x80\"}\n"
        "{\"timestampMicros\":5,\"label\":\"\xF4\x90\x80\x80\"}\n{\"timestampMicros\":5,\"label\":\"a\x01\"}\n"
        R"({"timestampMicros":5,"label":"a)" "\n" R"({"timestampMicros":5} x)" "\n"
        R"({"timestampMicros":5}{"timestampMicros":6})" "\n" R"({"timestampMicros":05})" "\n"
        "{\"timestampMicros\":7,\"label\":\"" + QByteArray(70'000, 'x') + "\"}\n" R"({"timestampMicros":8,"label":"F3"})",
        QByteArray(1001, '\n').replace("\n", "{}\n") + R"({"timestampMicros":5})",
        QByteArray(1000, '\n').replace("\n", "{}\n") + R"({"timestampMicros":5})",
    };
    for (const QByteArray& text : texts) {
        expectKeyRoutesAgree(text);
    }
    const QByteArray file = "{\"timestampMicros\":5,\"label\":\"\\u2318\xE2\x87\xA7S\"}\r\n{\"label\":null, \"timestampMicros\":-6}\n";
    const char replacements[] = {'"', ',', '}', '{', '0', '-', 'e', '.', ' ', '\n', 'x', '\\', 'u', '\xE2', '\0'};
    for (qsizetype at = 0; at <= file.size(); ++at) {
        // Some of these cuts fall between the two bytes of the \r\n or in the middle of the
        // three-byte character.
        expectKeyRoutesAgree(file.left(at));
        if (at == file.size()) break;
        for (char c : replacements) {
            QByteArray damaged = file;
            damaged[at] = c;
            expectKeyRoutesAgree(damaged);
        }
    }
}

}  // namespace
}  // namespace quorvane
