#pragma once

#include <iostream>
#include <sstream>

namespace quarvel {
namespace test {

// Keeps the progress lines that matching and alignment print off the test output for as long as
// it lives.
class QuietOutput {
public:
    QuietOutput() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    ~QuietOutput() { std::cout.rdbuf(old_); }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

}  // namespace test
}  // namespace quarvel
