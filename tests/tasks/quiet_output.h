#pragma once

#include "support/cout_capture.h"

namespace quarvel {
namespace test {

// Keeps the progress lines that matching and alignment print off the test output for as long as
// it lives.
using QuietOutput = CoutCapture;

}  // namespace test
}  // namespace quarvel
