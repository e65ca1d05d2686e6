#include "core/sparse_matrix.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>

namespace quarvel {
namespace geom {

namespace {

void writeInt32(std::ostream& out, int32_t v) {
    unsigned char b[4];
    for (int k = 0; k < 4; ++k)
        b[k] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * k));
    out.write(reinterpret_cast<const char*>(b), 4);
}

void writeDouble(std::ostream& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    unsigned char b[8];
    for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(bits >> (8 * k));
    out.write(reinterpret_cast<const char*>(b), 8);
}

[[noreturn]] void throwTruncated() {
    throw std::runtime_error("Cannot read sparse matrix: the data ends early");
}

int32_t readInt32(std::istream& in) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) throwTruncated();
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(b[k]) << (8 * k);
    int32_t r;
    std::memcpy(&r, &v, 4);
    return r;
}

double readDouble(std::istream& in) {
    unsigned char b[8];
    if (!in.read(reinterpret_cast<char*>(b), 8)) throwTruncated();
    uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(b[k]) << (8 * k);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Bytes left in a seekable stream, or -1 when the stream cannot tell.
int64_t remainingBytes(std::istream& in) {
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1)) return -1;
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || !in) {
        in.clear();
        in.seekg(here);
        return -1;
    }
    return static_cast<int64_t>(end - here);
}

// Growth cap for counts that a stream cannot vouch for in advance.
constexpr size_t kUnverifiedReserve = 1 << 16;

}  // namespace

void SparseMatrix::init(uint64_t rows, uint64_t columns) {
    rows_.clear();
    rows_.resize(rows);
    columns_ = columns;
}

void SparseMatrix::clear() {
    rows_.clear();
    rows_.shrink_to_fit();
    columns_ = 0;
}

void SparseMatrix::releaseEntries() {
    for (auto& r : rows_) std::vector<Coeff>().swap(r);
}

void SparseMatrix::add(int32_t row, int32_t column, double value) {
    if (value == 0.0 || row < 0 || column < 0 || static_cast<uint64_t>(row) >= rows_.size() ||
        static_cast<uint64_t>(column) >= columns_) {
        return;
    }
    auto& r = rows_[row];
    for (Coeff& c : r) {
        if (c.index == column) {
            c.value += value;
            return;
        }
    }
    r.push_back({value, column});
}

bool SparseMatrix::setRow(uint64_t row, const Coeff* entries, uint64_t count) {
    if (row >= rows_.size()) return false;
    rows_[row].assign(entries, entries + count);
    return true;
}

void SparseMatrix::sortRows() {
    for (auto& r : rows_) std::sort(r.begin(), r.end(), CoeffIndexCompare());
}

bool SparseMatrix::transpose(SparseMatrix& out) const {
    for (const auto& r : rows_) {
        for (const Coeff& c : r) {
            if (c.index < 0 || static_cast<uint64_t>(c.index) >= columns_) return false;
        }
    }
    SparseMatrix t(columns_, rows_.size());
    std::vector<size_t> counts(columns_, 0);
    for (const auto& r : rows_) {
        for (const Coeff& c : r) ++counts[c.index];
    }
    for (uint64_t k = 0; k < columns_; ++k) t.rows_[k].reserve(counts[k]);
    for (uint64_t j = 0; j < rows_.size(); ++j) {
        for (const Coeff& c : rows_[j]) {
            t.rows_[c.index].push_back({c.value, static_cast<int64_t>(j)});
        }
    }
    out = std::move(t);
    return true;
}

bool SparseMatrix::multiply(const SparseMatrix& other, SparseMatrix& out) const {
    const uint64_t n = rows_.size();
    for (const auto& r : rows_) {
        for (const Coeff& c : r) {
            if (c.index < 0 || static_cast<uint64_t>(c.index) >= other.rows_.size()) return false;
        }
    }
    for (const auto& r : other.rows_) {
        for (const Coeff& c : r) {
            if (c.index < 0 || static_cast<uint64_t>(c.index) >= n) return false;
        }
    }
    // Sparse accumulator: a dense value and marker per result column, so each row costs only
    // its own work.
    SparseMatrix result(n, n);
    std::vector<double> accumulator(n, 0.0);
    std::vector<uint64_t> marker(n, 0);
    std::vector<int64_t> pattern;
    for (uint64_t j = 0; j < n; ++j) {
        pattern.clear();
        for (const Coeff& a : rows_[j]) {
            for (const Coeff& b : other.rows_[a.index]) {
                if (marker[b.index] != j + 1) {
                    marker[b.index] = j + 1;
                    pattern.push_back(b.index);
                }
                accumulator[b.index] += b.value * a.value;
            }
        }
        auto& row = result.rows_[j];
        row.reserve(pattern.size());
        for (int64_t k : pattern) {
            row.push_back({accumulator[k], k});
            accumulator[k] = 0.0;
        }
    }
    out = std::move(result);
    return true;
}

bool SparseMatrix::multiplyVector(const std::vector<double>& x, std::vector<double>& y) const {
    for (const auto& r : rows_) {
        for (const Coeff& c : r) {
            if (c.index < 0 || static_cast<uint64_t>(c.index) >= x.size()) return false;
        }
    }
    y.assign(rows_.size(), 0.0);
    for (size_t i = 0; i < rows_.size(); ++i) {
        double sum = 0.0;
        for (const Coeff& c : rows_[i]) sum += x[c.index] * c.value;
        y[i] = sum;
    }
    return true;
}

bool SparseMatrix::multiplySymmetricVector(const std::vector<double>& x,
                                           std::vector<double>& y) const {
    const int64_t n = static_cast<int64_t>(rows_.size());
    if (x.size() < rows_.size()) return false;
    for (const auto& r : rows_) {
        for (const Coeff& c : r) {
            if (c.index >= n) return false;
        }
    }
    y.assign(rows_.size(), 0.0);
    for (int64_t i = 0; i < n; ++i) {
        for (const Coeff& c : rows_[i]) {
            const int64_t k = c.index;
            if (k < i) continue;
            y[i] += c.value * x[k];
            if (k > i) y[k] += c.value * x[i];
        }
    }
    return true;
}

uint64_t SparseMatrix::nonZeroCount() const {
    uint64_t count = 0;
    for (const auto& r : rows_) count += r.size();
    return count;
}

bool SparseMatrix::write(std::ostream& out) const {
    // The format holds 32-bit counts and indices; a matrix beyond them is refused rather
    // than written truncated.
    constexpr uint64_t kMax = 2147483647;
    if (rows_.size() > kMax || columns_ > kMax) return false;
    for (const auto& r : rows_) {
        if (r.size() > kMax) return false;
        for (const Coeff& c : r) {
            if (c.index < 0 || static_cast<uint64_t>(c.index) > kMax) return false;
        }
    }
    writeInt32(out, static_cast<int32_t>(rows_.size()));
    writeInt32(out, static_cast<int32_t>(columns_));
    for (const auto& r : rows_) {
        writeInt32(out, static_cast<int32_t>(r.size()));
        for (const Coeff& c : r) {
            writeInt32(out, static_cast<int32_t>(c.index));
            writeDouble(out, c.value);
        }
    }
    return true;
}

bool SparseMatrix::read(std::istream& in) {
    const int32_t row_count = readInt32(in);
    const int32_t column_count = readInt32(in);
    if (row_count < 0 || column_count < 0) {
        throw std::length_error("Cannot read sparse matrix: negative size " +
                                std::to_string(row_count) + " x " + std::to_string(column_count));
    }
    // Every count is checked against the bytes the stream still holds (4 per row, 12 per
    // entry) before it sizes anything; a stream that cannot tell grows as data arrives.
    int64_t remaining = remainingBytes(in);
    if (remaining >= 0 && static_cast<int64_t>(row_count) * 4 > remaining) throwTruncated();
    std::vector<std::vector<Coeff>> rows;
    rows.reserve(remaining >= 0 ? static_cast<size_t>(row_count)
                                : std::min<size_t>(row_count, kUnverifiedReserve));
    for (int32_t r = 0; r < row_count; ++r) {
        const int32_t count = readInt32(in);
        if (remaining >= 0) remaining -= 4;
        rows.emplace_back();
        if (count <= 0) continue;
        if (remaining >= 0) {
            if (static_cast<int64_t>(count) * 12 > remaining) throwTruncated();
            remaining -= static_cast<int64_t>(count) * 12;
            rows.back().reserve(count);
        } else {
            rows.back().reserve(std::min<size_t>(count, kUnverifiedReserve));
        }
        for (int32_t k = 0; k < count; ++k) {
            const int32_t index = readInt32(in);
            const double value = readDouble(in);
            if (index < 0 || index >= column_count) {
                throw std::runtime_error("Cannot read sparse matrix: column index " +
                                         std::to_string(index) + " in row " + std::to_string(r) +
                                         " is outside 0.." + std::to_string(column_count - 1));
            }
            rows.back().push_back({value, index});
        }
    }
    rows_ = std::move(rows);
    columns_ = static_cast<uint64_t>(column_count);
    return true;
}

SparseSymmetricMatrix SparseMatrix::toSymmetric() const {
    SparseSymmetricMatrix m(rows_.size(), columns_);
    for (size_t j = 0; j < rows_.size(); ++j) m.column(j) = rows_[j];
    return m;
}

}  // namespace geom
}  // namespace quarvel
