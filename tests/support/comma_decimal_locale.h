#pragma once

#include <locale>
#include <string>

namespace quarvel::test {

// Makes the global C++ locale one that writes 1.234.567,5 (a comma for decimals, points for
// thousands, as many European users have) for the life of the object, so tests show that text
// forms written into files do not follow the user's locale. The machines have no named
// European locale installed, hence a custom facet.
class CommaDecimalLocale {
public:
    CommaDecimalLocale()
        : previous_(std::locale::global(std::locale(std::locale::classic(), new Punct))) {}
    ~CommaDecimalLocale() { std::locale::global(previous_); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

private:
    struct Punct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
        std::string do_truename() const override { return "wahr"; }
        std::string do_falsename() const override { return "falsch"; }
    };

    std::locale previous_;
};

}  // namespace quarvel::test
