#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace quarvel {
namespace test {

// Takes what the code under test prints on standard output (progress lines, reports) for as long
// as it lives, so a test can keep it off the log or check it.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

}  // namespace test
}  // namespace quarvel
