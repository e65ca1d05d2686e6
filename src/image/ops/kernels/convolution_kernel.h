#pragma once

namespace quarvel {

// A one-dimensional kernel of float taps for filterSeparable: up to 100 taps live inside the
// object, longer kernels on the heap. Not copyable; one owner.
class basic_kernel {
public:
    static constexpr int kInlineTaps = 100;

    virtual ~basic_kernel();
    basic_kernel(const basic_kernel&) = delete;
    basic_kernel& operator=(const basic_kernel&) = delete;

    const float* taps() const { return heap_ ? heap_ : inline_; }
    float* taps() { return heap_ ? heap_ : inline_; }
    int size() const { return size_; }

protected:
    // Throws std::runtime_error "Invalid kernel size" for a negative or even count.
    explicit basic_kernel(int size);

private:
    float inline_[kInlineTaps];
    float* heap_ = nullptr;
    int size_ = 0;
};

// Normalised Gaussian of `size` taps (0: int(8 sigma + 1.5) made odd). Throws std::runtime_error
// "Invalid Gaussian sigma" for a sigma that is not a positive number.
class gaussian_kernel : public basic_kernel {
public:
    gaussian_kernel(int size, float sigma);

private:
    static int tapCount(int size, float sigma);
};

// First derivative of a Gaussian, not normalised, antisymmetric with a zero centre tap: tap r + i
// is i exp(-i^2 / (2 sigma^2)) / (sqrt(2 pi) sigma^3), so the response is positive where values
// rise.
class deriv_kernel : public basic_kernel {
public:
    deriv_kernel(int size, float sigma);
};

}  // namespace quarvel
