// Number and message formatting for the texts the program shows.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace core {

// Formats value with a picture such as "#,##0", "#,##0\"ms\"" or "#,##0.0##\"%\"":
//   0      a digit that is always shown          #  a digit shown only when significant
//   .      the decimal point (the first one)     ,  between integer digit placeholders: group
//                                                   thousands (emits nothing itself)
//   "..." or '...'  literal text                 anything else: literal text
// The value is rounded half away from zero at the last fraction placeholder, working on its
// decimal form at 15 significant digits (what a calculator shows): a computed 1.8125 that the
// double holds as 1.81249999... still rounds up to 1.813, and digits past the fifteenth show as
// zeros. Fraction digits beyond the '0' placeholders are dropped when zero; the decimal separator
// appears only when fraction digits do. Integer digits beyond the placeholders all go to the
// leftmost one. A '-' leads the text when a negative value shows a
// non-zero digit. NaN and infinities give "NAN", "INF" and "-INF". A picture without digit
// placeholders gives its literal text only.
std::wstring FormatFloat(std::wstring_view pattern, double value, wchar_t thousandSep = L',',
                         wchar_t decimalSep = L'.');

// One argument of Format: text or an integer. It only refers to text it is given, so it must not
// outlive the call it is built for (temporaries in the argument list are fine).
class FormatArg {
public:
    FormatArg(std::wstring_view text) : kind_(Kind::Text), text_(text) {}
    FormatArg(const std::wstring& text) : kind_(Kind::Text), text_(text) {}
    FormatArg(const wchar_t* text) : kind_(Kind::Text), text_(text ? std::wstring_view(text) : std::wstring_view()) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, wchar_t> && !std::same_as<T, char>)
    FormatArg(T number) {
        if constexpr (std::signed_integral<T>) {
            kind_ = Kind::Signed;
            signed_ = number;
        } else {
            kind_ = Kind::Unsigned;
            unsigned_ = number;
        }
    }

    // The argument as text: integers in decimal.
    std::wstring ToString() const;
    // An integer in upper-case hexadecimal, with at least `digits` digits; text as it is.
    std::wstring ToHex(std::size_t digits) const;

private:
    enum class Kind { Text, Signed, Unsigned };
    Kind kind_ = Kind::Text;
    std::wstring_view text_;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
};

// printf-like: %s and %d take the next argument (either kind is printed as it is, so a mismatch
// shows the value rather than failing), %X and %.8X an integer in hexadecimal (at least 8 digits
// with the second), %% gives '%'. A missing argument gives empty text, extra
// arguments are ignored, and any other '%' sequence is copied unchanged.
std::wstring Format(std::wstring_view pattern, std::initializer_list<FormatArg> args);

}  // namespace core
