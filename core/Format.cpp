// Number and message formatting: picture-driven float formatting and a small printf.
#include "core/Format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace core {
namespace {

struct PictureToken {
    enum class Type { Literal, IntDigit, FracDigit, Point, Comma };
    Type type;
    bool zero = false;   // a '0' placeholder (always shown) rather than '#'
    std::wstring text;   // literal text
};

std::vector<PictureToken> ParsePicture(std::wstring_view pattern) {
    std::vector<PictureToken> tokens;
    bool seenPoint = false;
    auto addLiteral = [&](std::wstring_view text) {
        if (!tokens.empty() && tokens.back().type == PictureToken::Type::Literal) {
            tokens.back().text.append(text);
        } else {
            tokens.push_back({PictureToken::Type::Literal, false, std::wstring(text)});
        }
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const wchar_t c = pattern[i];
        if (c == L'"' || c == L'\'') {
            // An unclosed quote runs to the end of the picture.
            std::size_t close = pattern.find(c, i + 1);
            if (close == std::wstring_view::npos) close = pattern.size();
            addLiteral(pattern.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == L'0' || c == L'#') {
            tokens.push_back({seenPoint ? PictureToken::Type::FracDigit : PictureToken::Type::IntDigit, c == L'0', {}});
        } else if (c == L'.' && !seenPoint) {
            tokens.push_back({PictureToken::Type::Point, false, {}});
            seenPoint = true;
        } else if (c == L',' && !seenPoint) {
            tokens.push_back({PictureToken::Type::Comma, false, {}});
        } else {
            addLiteral(std::wstring_view(&pattern[i], 1));
        }
    }
    // A comma groups thousands only between integer digit placeholders; elsewhere it is text.
    bool intDigitBefore = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].type == PictureToken::Type::IntDigit) intDigitBefore = true;
        if (tokens[i].type != PictureToken::Type::Comma) continue;
        bool intDigitAfter = false;
        for (std::size_t j = i + 1; j < tokens.size() && !intDigitAfter; ++j) {
            intDigitAfter = tokens[j].type == PictureToken::Type::IntDigit;
        }
        if (!(intDigitBefore && intDigitAfter)) {
            tokens[i].type = PictureToken::Type::Literal;
            tokens[i].text = L",";
        }
    }
    return tokens;
}

// A double carries 15 significant decimal digits reliably; beyond them its digits are binary
// noise. Rounding at the last shown digit therefore starts from the value's 15-digit decimal
// form, as a calculator does: 1.8125 computed as 37584 / 2073600 * 100 lies a hair below the
// half in binary, yet it is the half and shows as 1.813.
constexpr int kSignificantDigits = 15;

// The digits of |value| rounded half away from zero to fracDigits fraction digits, as the integer
// part (leading zeros removed, so empty for values below 1) and exactly fracDigits fraction digits.
void RoundedDigits(double magnitude, std::size_t fracDigits, std::string& intPart, std::string& fracPart) {
    // "d.ddddddddddddddde+XXX": the mantissa's digits and the decimal exponent of the first one.
    std::array<char, 32> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                      std::chars_format::scientific, kSignificantDigits - 1);
    const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    const std::size_t e = text.find('e');
    std::string significant;
    for (char c : text.substr(0, e))
        if (c != '.') significant += c;
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);

    // Place the decimal point: exponent + 1 integer digits, padded with zeros on either side.
    std::string fraction;
    if (exponent >= 0) {
        const auto intLength = static_cast<std::size_t>(exponent) + 1;
        if (significant.size() < intLength) significant.resize(intLength, '0');
        intPart = significant.substr(0, intLength);
        fraction = significant.substr(intLength);
    } else {
        intPart.clear();
        fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + significant;
    }
    if (fraction.size() < fracDigits + 1) fraction.resize(fracDigits + 1, '0');

    std::string digits = intPart + fraction.substr(0, fracDigits);
    if (fraction[fracDigits] >= '5') {
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i > 0) {
            ++digits[i - 1];
        } else {
            digits.insert(digits.begin(), '1');
        }
    }
    const std::size_t intLength = digits.size() - fracDigits;
    intPart = digits.substr(0, intLength);
    fracPart = digits.substr(intLength);
    const std::size_t firstNonZero = intPart.find_first_not_of('0');
    intPart.erase(0, firstNonZero == std::string::npos ? intPart.size() : firstNonZero);
}

}  // namespace

std::wstring FormatFloat(std::wstring_view pattern, double value, wchar_t thousandSep, wchar_t decimalSep) {
    using Type = PictureToken::Type;
    const std::vector<PictureToken> tokens = ParsePicture(pattern);

    std::size_t intSlots = 0, minIntDigits = 0, fracSlots = 0, minFracDigits = 0;
    bool grouping = false;
    for (const PictureToken& token : tokens) {
        if (token.type == Type::IntDigit) {
            ++intSlots;
            // Every placeholder from the leftmost '0' on is shown.
            if (token.zero || minIntDigits > 0) ++minIntDigits;
        } else if (token.type == Type::FracDigit) {
            ++fracSlots;
            if (token.zero) minFracDigits = fracSlots;
        } else if (token.type == Type::Comma) {
            grouping = true;
        }
    }

    if (intSlots == 0 && fracSlots == 0) {
        std::wstring text;
        for (const PictureToken& token : tokens) {
            if (token.type == Type::Literal) text += token.text;
            if (token.type == Type::Point) text += L'.';
        }
        return text;
    }
    if (std::isnan(value)) return L"NAN";
    if (std::isinf(value)) return value < 0 ? L"-INF" : L"INF";

    std::string intDigits, fracDigits;
    RoundedDigits(std::fabs(value), fracSlots, intDigits, fracDigits);
    if (intDigits.size() < minIntDigits) intDigits.insert(0, minIntDigits - intDigits.size(), '0');
    while (fracDigits.size() > minFracDigits && fracDigits.back() == '0') fracDigits.pop_back();

    const bool showsNonZero = intDigits.find_first_not_of('0') != std::string::npos ||
                              fracDigits.find_first_not_of('0') != std::string::npos;
    std::wstring out;
    if (std::signbit(value) && showsNonZero) out += L'-';

    // Integer digits are numbered by their power of ten; placeholder k from the left stands for
    // power intSlots-1-k, and the leftmost one also takes all higher powers.
    const std::size_t intLength = intDigits.size();
    auto emitIntDigit = [&](std::size_t power) {
        out += static_cast<wchar_t>(intDigits[intLength - 1 - power]);
        if (grouping && power > 0 && power % 3 == 0) out += thousandSep;
    };
    std::size_t intIndex = 0, fracIndex = 0;
    for (const PictureToken& token : tokens) {
        switch (token.type) {
        case Type::Literal:
            out += token.text;
            break;
        case Type::Comma:
            break;
        case Type::IntDigit: {
            const std::size_t power = intSlots - 1 - intIndex;
            if (intIndex == 0) {
                for (std::size_t p = intLength; p > power; --p) emitIntDigit(p - 1);
            } else if (power < intLength) {
                emitIntDigit(power);
            }
            ++intIndex;
            break;
        }
        case Type::Point:
            // Without integer placeholders the integer digits still have to appear somewhere.
            if (intSlots == 0) {
                for (std::size_t p = intLength; p > 0; --p) emitIntDigit(p - 1);
            }
            if (!fracDigits.empty()) out += decimalSep;
            break;
        case Type::FracDigit:
            if (fracIndex < fracDigits.size()) out += static_cast<wchar_t>(fracDigits[fracIndex]);
            ++fracIndex;
            break;
        }
    }
    return out;
}

std::wstring FormatArg::ToString() const {
    switch (kind_) {
    case Kind::Signed:
        return std::to_wstring(signed_);
    case Kind::Unsigned:
        return std::to_wstring(unsigned_);
    case Kind::Text:
        break;
    }
    return std::wstring(text_);
}

std::wstring FormatArg::ToHex(std::size_t digits) const {
    if (kind_ == Kind::Text) return std::wstring(text_);
    // A negative number shows its 32-bit two's complement, as a Windows status code is written.
    std::uint64_t value = kind_ == Kind::Signed ? static_cast<std::uint64_t>(static_cast<std::uint32_t>(signed_)) : unsigned_;
    std::wstring text;
    do {
        text.insert(text.begin(), L"0123456789ABCDEF"[value & 15]);
        value >>= 4;
    } while (value != 0);
    if (text.size() < digits) text.insert(0, digits - text.size(), L'0');
    return text;
}

namespace {

// "X" or "." followed by at most two digits and "X", at pattern[at].
bool HexSpec(std::wstring_view pattern, std::size_t at) {
    if (at < pattern.size() && pattern[at] == L'X') return true;
    if (at >= pattern.size() || pattern[at] != L'.') return false;
    std::size_t end = at + 1;
    while (end < pattern.size() && end - at <= 2 && pattern[end] >= L'0' && pattern[end] <= L'9') ++end;
    return end > at + 1 && end < pattern.size() && pattern[end] == L'X';
}

}  // namespace

std::wstring Format(std::wstring_view pattern, std::initializer_list<FormatArg> args) {
    std::wstring out;
    out.reserve(pattern.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const wchar_t c = pattern[i];
        const wchar_t following = i + 1 < pattern.size() ? pattern[i + 1] : L'\0';
        if (c != L'%') {
            out += c;
        } else if (following == L'%') {
            out += L'%';
            ++i;
        } else if (following == L's' || following == L'd') {
            if (next != args.end()) out += (next++)->ToString();
            ++i;
        } else if (HexSpec(pattern, i + 1)) {
            std::size_t end = i + 1, digits = 0;
            if (pattern[end] == L'.') {
                for (++end; pattern[end] >= L'0' && pattern[end] <= L'9'; ++end) digits = digits * 10 + (pattern[end] - L'0');
            }
            if (next != args.end()) out += (next++)->ToHex(digits);
            i = end;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace core
