// SPDX-License-Identifier: MIT
// Fuzzes the conversion of typed text to the locale's character set (ToAnsi, ToWireBytes) on
// any UTF-16 text, under every locale of these that the machine has: C and C.UTF-8 (UTF-8),
// a Latin-1 locale and a GBK locale.
//
// Input: the text as UTF-16, two bytes a unit, low byte first.
//
// Oracles: in UTF-8 the result must decode, strictly, back to the input with every lone
// surrogate as "?"; in Latin-1 every character below U+0100 must be its own byte and every
// other one "?"; in GBK the result must be each character's own GBK form, or "?" where the
// set lacks it, and must decode back to the input with those characters as "?". In every
// locale the wire bytes are the result up to its first zero byte.
//
// Locales come from the system or from LOCPATH (scripts/fuzz builds the missing ones there);
// KORVANEL_FUZZ_LATIN1_LOCALE and KORVANEL_FUZZ_GBK_LOCALE name others, and with
// KORVANEL_FUZZ_REQUIRE_LOCALES=1 a missing one stops the run.

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "AnsiText.h"
#include "FuzzSupport.h"

namespace {

constexpr char kMissing = '?';
constexpr char32_t kLatin1End = 0x100;

enum class Charset { kUtf8, kLatin1, kGbk };

struct CheckedLocale {
    std::string name;
    Charset charset;
    locale_t locale;
};

std::vector<CheckedLocale>& Locales() {
    static std::vector<CheckedLocale> locales;
    return locales;
}

// iconv descriptors of the GBK reference, opened once.
iconv_t g_toGbk = reinterpret_cast<iconv_t>(-1);
iconv_t g_fromGbk = reinterpret_cast<iconv_t>(-1);
// Held open only so that the C library keeps the Latin-1 converter loaded: otherwise every
// conversion under the Latin-1 locale loads and unloads it, which slows fuzzing down tenfold.
iconv_t g_keepLatin1 = reinterpret_cast<iconv_t>(-1);

// One character of the input: a code point from one unit or a surrogate pair, or a lone
// surrogate.
struct Character {
    char32_t value;
    std::size_t offset;
    std::size_t units;
    bool lone;
};

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

std::vector<Character> Characters(std::u16string_view text) {
    std::vector<Character> out;
    for (std::size_t i = 0; i < text.size();) {
        if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
            const char32_t c =
                0x10000 + ((char32_t{text[i]} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            out.push_back({c, i, 2, false});
            i += 2;
        } else {
            out.push_back({text[i], i, 1, IsHigh(text[i]) || IsLow(text[i])});
            ++i;
        }
    }
    return out;
}

// The input as a conversion must give it back: every lone surrogate as "?".
std::u16string WithLoneSurrogatesMissing(std::u16string_view text) {
    std::u16string out;
    for (const Character& c : Characters(text)) {
        if (c.lone) {
            out += static_cast<char16_t>(kMissing);
        } else {
            out.append(text.substr(c.offset, c.units));
        }
    }
    return out;
}

// Strict UTF-8 to UTF-16: no overlong forms, no surrogates, nothing past U+10FFFF. False on
// any malformed sequence.
bool DecodeUtf8(std::string_view bytes, std::u16string& out) {
    out.clear();
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return true;
}

// Runs `cd` over the whole of `in`; false when it stops on anything.
bool ConvertAll(iconv_t cd, const void* in, std::size_t inSize, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.assign(inSize * 4 + 16, '\0');
    auto* src = const_cast<char*>(static_cast<const char*>(in));
    std::size_t srcLeft = inSize;
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1) || srcLeft != 0) {
        return false;
    }
    out.resize(out.size() - dstLeft);
    return true;
}

void CheckUtf8(const std::string& name, std::u16string_view text, const std::string& result) {
    std::u16string decoded;
    KORVANEL_FUZZ_CHECK(DecodeUtf8(result, decoded), "%s: \"%s\" gave malformed UTF-8 \"%s\"",
                        name.c_str(), korvanel::fuzz::Describe(text).c_str(),
                        korvanel::fuzz::DescribeBytes(result).c_str());
    const std::u16string expected = WithLoneSurrogatesMissing(text);
    KORVANEL_FUZZ_CHECK(decoded == expected, "%s: \"%s\" came back as \"%s\"", name.c_str(),
                        korvanel::fuzz::Describe(text).c_str(),
                        korvanel::fuzz::Describe(decoded).c_str());
}

void CheckLatin1(const std::string& name, std::u16string_view text, const std::string& result) {
    std::string expected;
    for (const Character& c : Characters(text)) {
        expected += !c.lone && c.value < kLatin1End ? static_cast<char>(c.value) : kMissing;
    }
    KORVANEL_FUZZ_CHECK(result == expected, "%s: \"%s\" gave \"%s\", expected \"%s\"", name.c_str(),
                        korvanel::fuzz::Describe(text).c_str(),
                        korvanel::fuzz::DescribeBytes(result).c_str(),
                        korvanel::fuzz::DescribeBytes(expected).c_str());
}

// The GBK form of every character of the Basic Multilingual Plane, converted one at a time
// when the target starts; empty where GBK lacks the character.
std::vector<std::string>& GbkForms() {
    static std::vector<std::string> forms;
    return forms;
}

void FillGbkForms() {
    GbkForms().assign(0x10000, std::string());
    for (char32_t c = 0; c < 0x10000; ++c) {
        const auto unit = static_cast<char16_t>(c);
        std::string one;
        if (!IsHigh(unit) && !IsLow(unit) && ConvertAll(g_toGbk, &unit, sizeof unit, one)) {
            GbkForms()[c] = one;
        }
    }
}

// The GBK form of one character of `text`, converted on its own; false where GBK lacks it.
bool GbkForm(std::u16string_view text, const Character& c, std::string& form) {
    if (c.lone) {
        return false;
    }
    if (c.units == 1) {
        form = GbkForms()[c.value];
        return !form.empty();
    }
    return ConvertAll(g_toGbk, text.data() + c.offset, c.units * sizeof(char16_t), form);
}

void CheckGbk(const std::string& name, std::u16string_view text, const std::string& result) {
    std::string expected;
    std::u16string expectedBack;
    for (const Character& c : Characters(text)) {
        std::string one;
        if (GbkForm(text, c, one)) {
            expected += one;
            expectedBack.append(text.substr(c.offset, c.units));
        } else {
            expected += kMissing;
            expectedBack += static_cast<char16_t>(kMissing);
        }
    }
    KORVANEL_FUZZ_CHECK(result == expected, "%s: \"%s\" gave \"%s\", expected \"%s\"", name.c_str(),
                        korvanel::fuzz::Describe(text).c_str(),
                        korvanel::fuzz::DescribeBytes(result).c_str(),
                        korvanel::fuzz::DescribeBytes(expected).c_str());
    std::string back;
    KORVANEL_FUZZ_CHECK(ConvertAll(g_fromGbk, result.data(), result.size(), back),
                        "%s: \"%s\" gave \"%s\", which is not GBK", name.c_str(),
                        korvanel::fuzz::Describe(text).c_str(),
                        korvanel::fuzz::DescribeBytes(result).c_str());
    const std::u16string_view backText(reinterpret_cast<const char16_t*>(back.data()),
                                       back.size() / sizeof(char16_t));
    KORVANEL_FUZZ_CHECK(backText == expectedBack, "%s: \"%s\" came back as \"%s\"", name.c_str(),
                        korvanel::fuzz::Describe(text).c_str(),
                        korvanel::fuzz::Describe(backText).c_str());
}

// Adds the first of `names` that the machine has with the character set `codeset`.
bool AddLocale(const std::vector<const char*>& names, const char* codeset, Charset charset) {
    for (const char* name : names) {
        if (name == nullptr) {
            continue;
        }
        // With LOCPATH set, glibc's newlocale keeps a copy of the search path that nothing
        // frees; that is the C library's, not a leak of the code under test.
        __lsan_disable();
        const locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
        __lsan_enable();
        if (locale == static_cast<locale_t>(nullptr)) {
            continue;
        }
        if (std::strcmp(nl_langinfo_l(CODESET, locale), codeset) != 0) {
            freelocale(locale);
            continue;
        }
        Locales().push_back({name, charset, locale});
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const bool require = [] {
        const char* value = std::getenv("KORVANEL_FUZZ_REQUIRE_LOCALES");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    struct Wanted {
        std::vector<const char*> names;
        const char* codeset;
        Charset charset;
    };
    const Wanted wanted[] = {
        {{"C"}, "ANSI_X3.4-1968", Charset::kUtf8},
        {{"C.UTF-8", "C.utf8"}, "UTF-8", Charset::kUtf8},
        {{std::getenv("KORVANEL_FUZZ_LATIN1_LOCALE"), "en_US.ISO-8859-1", "en_US",
          "de_DE.ISO-8859-1", "de_DE"},
         "ISO-8859-1",
         Charset::kLatin1},
        {{std::getenv("KORVANEL_FUZZ_GBK_LOCALE"), "zh_CN.GBK", "zh_CN.gbk"}, "GBK", Charset::kGbk},
    };
    for (const Wanted& w : wanted) {
        if (!AddLocale(w.names, w.codeset, w.charset)) {
            std::fprintf(stderr, "ansi_fuzz: no %s locale; its checks are skipped\n", w.codeset);
            if (require) {
                std::abort();
            }
        }
    }
    g_toGbk = iconv_open("GBK", "UTF-16LE");
    g_fromGbk = iconv_open("UTF-16LE", "GBK");
    g_keepLatin1 = iconv_open("ISO-8859-1", "UTF-16LE");
    if (g_toGbk == reinterpret_cast<iconv_t>(-1) || g_fromGbk == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "ansi_fuzz: iconv has no GBK\n");
        std::abort();
    }
    FillGbkForms();
    std::atexit([] {
        for (const CheckedLocale& l : Locales()) {
            freelocale(l.locale);
        }
        Locales().clear();
        iconv_close(g_toGbk);
        iconv_close(g_fromGbk);
        if (g_keepLatin1 != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(g_keepLatin1);
        }
    });
    std::fprintf(stderr, "ansi_fuzz: checking under");
    for (const CheckedLocale& l : Locales()) {
        std::fprintf(stderr, " %s", l.name.c_str());
    }
    std::fprintf(stderr, "\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = korvanel::fuzz::Utf16FromBytes(data, size);
    for (const CheckedLocale& l : Locales()) {
        const locale_t previous = uselocale(l.locale);
        const std::string result = korvanel::ToAnsi(text);
        const std::string wire = korvanel::ToWireBytes(text);
        uselocale(previous);

        KORVANEL_FUZZ_CHECK(wire == std::string_view(result).substr(0, result.find('\0')),
                            "%s: the wire bytes of \"%s\" are \"%s\", not the text up to its "
                            "first zero",
                            l.name.c_str(), korvanel::fuzz::Describe(text).c_str(),
                            korvanel::fuzz::DescribeBytes(wire).c_str());
        switch (l.charset) {
            case Charset::kUtf8:
                CheckUtf8(l.name, text, result);
                break;
            case Charset::kLatin1:
                CheckLatin1(l.name, text, result);
                break;
            case Charset::kGbk:
                CheckGbk(l.name, text, result);
                break;
        }
    }
    return 0;
}
