#include "core/variant.h"

#include "core/detail/classic_number.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <type_traits>
#include <utility>

namespace quarvel {

namespace {

constexpr std::size_t kElementSizes[] = {0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 8, 8, 4, 8, 1};
constexpr std::size_t kInlineBytes = 8;

unsigned scalarOf(unsigned code) {
    return Variant::isArrayCode(code) ? code - Variant::kArrayOffset : code;
}

// Floating point to integer. In range this truncates toward zero; out of range (and NaN) the
// result is clamped (NaN gives 0) rather than left undefined.
template <class I>
I truncateClamped(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<I>::lowest())) {
        return std::numeric_limits<I>::lowest();
    }
    if (value >= static_cast<double>(std::numeric_limits<I>::max())) {
        return std::numeric_limits<I>::max();
    }
    return static_cast<I>(value);
}

template <class D, class S>
D castElement(S value) {
    if constexpr (std::is_same_v<D, bool>) {
        return value != 0;
    } else if constexpr (std::is_floating_point_v<S> && std::is_integral_v<D>) {
        const double v = static_cast<double>(value);
        if constexpr (sizeof(D) <= 2) {
            return static_cast<D>(truncateClamped<std::int32_t>(v));
        } else if constexpr (sizeof(D) == 4 && std::is_unsigned_v<D>) {
            return static_cast<D>(truncateClamped<std::int64_t>(v));
        } else if constexpr (sizeof(D) == 8 && std::is_unsigned_v<D>) {
            // Negative values wrap as their 64-bit signed truncation would.
            if (v < 0) return static_cast<D>(truncateClamped<std::int64_t>(v));
            return truncateClamped<D>(v);
        } else {
            return truncateClamped<D>(v);
        }
    } else {
        return static_cast<D>(value);
    }
}

template <class D, class S>
void convertArray(const S* source, std::size_t count, D* target) {
    for (std::size_t i = 0; i < count; ++i) target[i] = castElement<D>(source[i]);
}

// Calls f with a typed null pointer of the element type of a scalar code.
template <class F>
void withElementType(unsigned scalar, F&& f) {
    switch (scalar) {
        case Variant::kBool:
            f(static_cast<bool*>(nullptr));
            break;
        case Variant::kChar:
            f(static_cast<char*>(nullptr));
            break;
        case Variant::kUChar:
            f(static_cast<unsigned char*>(nullptr));
            break;
        case Variant::kShort:
            f(static_cast<short*>(nullptr));
            break;
        case Variant::kUShort:
            f(static_cast<unsigned short*>(nullptr));
            break;
        case Variant::kInt:
            f(static_cast<int*>(nullptr));
            break;
        case Variant::kUInt:
            f(static_cast<unsigned int*>(nullptr));
            break;
        case Variant::kLong:
            f(static_cast<long*>(nullptr));
            break;
        case Variant::kULong:
            f(static_cast<unsigned long*>(nullptr));
            break;
        case Variant::kLongLong:
            f(static_cast<long long*>(nullptr));
            break;
        case Variant::kULongLong:
            f(static_cast<unsigned long long*>(nullptr));
            break;
        case Variant::kFloat:
            f(static_cast<float*>(nullptr));
            break;
        case Variant::kDouble:
            f(static_cast<double*>(nullptr));
            break;
        default:
            break;
    }
}

template <class T>
T readNumber(const std::string& piece) {
    return detail::readClassicNumber<T>(piece);
}

template <class D>
D readElement(const std::string& piece) {
    if constexpr (std::is_same_v<D, bool>) {
        return parseBool(piece);
    } else if constexpr (sizeof(D) <= 2) {
        return static_cast<D>(readNumber<int>(piece));
    } else {
        return readNumber<D>(piece);
    }
}

// Pieces at ";" as repeated std::getline does: a trailing ";" adds no piece.
std::vector<std::string> splitPieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t found = text.find(';', start);
        if (found == std::string::npos) {
            pieces.emplace_back(text, start);
            break;
        }
        pieces.emplace_back(text, start, found - start);
        start = found + 1;
    }
    return pieces;
}

std::string writeStringList(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        for (char c : text) {
            if (c == '\\' || c == ';') out += '\\';
            out += c;
        }
        out += ';';
    }
    return out;
}

std::vector<std::string> readStringList(const std::string& text) {
    std::vector<std::string> texts;
    std::string current;
    bool pending = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            current += text[++i];
            pending = true;
        } else if (c == ';') {
            texts.push_back(std::move(current));
            current.clear();
            pending = false;
        } else {
            current += c;
            pending = true;
        }
    }
    if (pending) texts.push_back(std::move(current));
    return texts;
}

template <class S>
void writeElements(std::ostream& out, const S* values, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i > 0) out << ';';
        if constexpr (std::is_same_v<S, bool>) {
            out << (values[i] ? '1' : '0');
        } else if constexpr (std::is_same_v<S, char>) {
            out << static_cast<int>(values[i]);
        } else if constexpr (std::is_same_v<S, unsigned char>) {
            out << static_cast<unsigned>(values[i]);
        } else if constexpr (std::is_same_v<S, float>) {
            out << static_cast<double>(values[i]);
        } else {
            out << values[i];
        }
    }
}

}  // namespace

std::size_t Variant::elementSize(unsigned code) {
    const unsigned scalar = scalarOf(code);
    return scalar <= kString ? kElementSizes[scalar] : 0;
}

unsigned Variant::nextCustomType() {
    static std::atomic<unsigned> counter{kCustomFirst + 1};
    return counter.fetch_add(1);
}

void Variant::checkCustomCode(unsigned code) {
    if (code < kCustomFirst) {
        throw std::runtime_error("Variant: incorrectly registered default type");
    }
}

void Variant::allocate(unsigned code, std::uint64_t count) {
    clear();
    const std::size_t element = code <= kDoubleArray ? elementSize(code) : 0;
    if (element != 0 && count > std::numeric_limits<std::uint64_t>::max() / element) {
        throw std::bad_alloc();
    }
    const std::uint64_t size = count * element;
    if (size > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
    if (size > kInlineBytes || (code == kString && size > 0)) {
        heap_ = new unsigned char[static_cast<std::size_t>(size)]();
    } else {
        std::memset(inline_, 0, sizeof(inline_));
    }
    type_ = code;
    count_ = count;
    size_ = size;
}

template <class T>
void Variant::assignArray(unsigned code, const T* values, std::size_t count) {
    allocate(code, count);
    if (count > 0) std::memcpy(data(), values, count * sizeof(T));
}

Variant::Variant(bool value) {
    assignArray(kBool, &value, 1);
}
Variant::Variant(char value) {
    assignArray(kChar, &value, 1);
}
Variant::Variant(unsigned char value) {
    assignArray(kUChar, &value, 1);
}
Variant::Variant(short value) {
    assignArray(kShort, &value, 1);
}
Variant::Variant(unsigned short value) {
    assignArray(kUShort, &value, 1);
}
Variant::Variant(int value) {
    assignArray(kInt, &value, 1);
}
Variant::Variant(unsigned int value) {
    assignArray(kUInt, &value, 1);
}
Variant::Variant(long value) {
    assignArray(kLong, &value, 1);
}
Variant::Variant(unsigned long value) {
    assignArray(kULong, &value, 1);
}
Variant::Variant(long long value) {
    assignArray(kLongLong, &value, 1);
}
Variant::Variant(unsigned long long value) {
    assignArray(kULongLong, &value, 1);
}
Variant::Variant(float value) {
    assignArray(kFloat, &value, 1);
}
Variant::Variant(double value) {
    assignArray(kDouble, &value, 1);
}

Variant::Variant(const char* values, std::size_t count) {
    assignArray(kCharArray, values, count);
}
Variant::Variant(const unsigned char* values, std::size_t count) {
    assignArray(kUCharArray, values, count);
}
Variant::Variant(const short* values, std::size_t count) {
    assignArray(kShortArray, values, count);
}
Variant::Variant(const unsigned short* values, std::size_t count) {
    assignArray(kUShortArray, values, count);
}
Variant::Variant(const int* values, std::size_t count) {
    assignArray(kIntArray, values, count);
}
Variant::Variant(const unsigned int* values, std::size_t count) {
    assignArray(kUIntArray, values, count);
}
Variant::Variant(const long* values, std::size_t count) {
    assignArray(kLongArray, values, count);
}
Variant::Variant(const unsigned long* values, std::size_t count) {
    assignArray(kULongArray, values, count);
}
Variant::Variant(const long long* values, std::size_t count) {
    assignArray(kLongLongArray, values, count);
}
Variant::Variant(const unsigned long long* values, std::size_t count) {
    assignArray(kULongLongArray, values, count);
}
Variant::Variant(const float* values, std::size_t count) {
    assignArray(kFloatArray, values, count);
}
Variant::Variant(const double* values, std::size_t count) {
    assignArray(kDoubleArray, values, count);
}
Variant::Variant(const std::vector<char>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<unsigned char>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<short>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<unsigned short>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<int>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<unsigned int>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<long>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<unsigned long>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<long long>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<unsigned long long>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<float>& v) : Variant(v.data(), v.size()) {}
Variant::Variant(const std::vector<double>& v) : Variant(v.data(), v.size()) {}

Variant::Variant(const std::string& text) {
    allocate(kString, text.size() + 1);
    std::memcpy(heap_, text.c_str(), text.size() + 1);
}

Variant::Variant(const char* text) : Variant(std::string(text ? text : "")) {}

Variant::Variant(const std::vector<std::string>& texts) {
    std::uint64_t size = 0;
    for (const std::string& text : texts) size += text.size() + 1;
    if (size > 0) heap_ = new unsigned char[size];
    unsigned char* out = heap_;
    for (const std::string& text : texts) {
        std::memcpy(out, text.c_str(), text.size() + 1);
        out += text.size() + 1;
    }
    type_ = kStringList;
    count_ = texts.size();
    size_ = size;
}

Variant::Variant(const Variant& other) {
    copyFrom(other);
}

Variant::Variant(Variant&& other) noexcept
    : type_(other.type_),
      count_(other.count_),
      heap_(other.heap_),
      custom_(other.custom_),
      size_(other.size_) {
    std::memcpy(inline_, other.inline_, sizeof(inline_));
    other.heap_ = nullptr;
    other.custom_ = nullptr;
    other.type_ = kEmpty;
    other.count_ = 0;
    other.size_ = 0;
}

Variant& Variant::operator=(const Variant& other) {
    if (this != &other) {
        // Copy first so a failed allocation leaves this value as it was.
        Variant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
    if (this != &other) {
        clear();
        type_ = other.type_;
        count_ = other.count_;
        heap_ = other.heap_;
        custom_ = other.custom_;
        size_ = other.size_;
        std::memcpy(inline_, other.inline_, sizeof(inline_));
        other.heap_ = nullptr;
        other.custom_ = nullptr;
        other.type_ = kEmpty;
        other.count_ = 0;
        other.size_ = 0;
    }
    return *this;
}

Variant::~Variant() {
    clear();
}

void Variant::copyFrom(const Variant& other) {
    std::memcpy(inline_, other.inline_, sizeof(inline_));
    if (other.custom_) custom_ = other.custom_->clone();
    if (other.heap_ && other.size_ > 0) {
        heap_ = new unsigned char[static_cast<std::size_t>(other.size_)];
        std::memcpy(heap_, other.heap_, static_cast<std::size_t>(other.size_));
    }
    type_ = other.type_;
    count_ = other.count_;
    size_ = other.size_;
}

void Variant::clear() {
    delete[] heap_;
    delete custom_;
    heap_ = nullptr;
    custom_ = nullptr;
    type_ = kEmpty;
    count_ = 0;
    size_ = 0;
}

void* Variant::data() const {
    if (isCustomCode(type_)) return custom_ ? custom_->data() : nullptr;
    if (count_ == 0) return nullptr;
    if (heap_) return heap_;
    return const_cast<unsigned char*>(inline_);
}

bool Variant::operator==(const Variant& other) const {
    if (type_ != other.type_ || count_ != other.count_ || size_ != other.size_) return false;
    if (isCustomCode(type_)) {
        if (!custom_ || !other.custom_) return !custom_ && !other.custom_;
        return custom_->equals(other.custom_->data());
    }
    if (size_ == 0) return true;
    return std::memcmp(data(), other.data(), static_cast<std::size_t>(size_)) == 0;
}

Variant Variant::convertFrom(const Variant& source, unsigned code) {
    Variant result;
    if (source.type_ == kEmpty || code == kEmpty) return result;
    if (source.type_ == code) return source;
    const unsigned from = source.type_;
    if (code == kString) {
        if (from == kStringList) return Variant(writeStringList(source.toStringList()));
        if (!isScalarCode(from) && !isArrayCode(from)) return result;
        std::ostringstream out;
        out.imbue(std::locale::classic());
        // Float arrays keep the float precision; double arrays are written like double scalars
        // so that stored coordinate lists keep their digits.
        if (scalarOf(from) == kFloat) out.precision(6);
        if (scalarOf(from) == kDouble) out.precision(15);
        withElementType(scalarOf(from), [&](auto* typed) {
            using S = std::remove_pointer_t<decltype(typed)>;
            writeElements(out, static_cast<const S*>(source.data()), source.count_);
        });
        std::string text = out.str();
        if (text.empty()) return result;
        return Variant(text);
    }
    if (from == kString) {
        if (code == kStringList) return Variant(readStringList(source.toString()));
        if (!isScalarCode(code) && !isArrayCode(code)) return result;
        const std::string text = source.toString();
        std::vector<std::string> pieces;
        if (text.find(';') == std::string::npos) {
            pieces.push_back(text);
        } else {
            pieces = splitPieces(text);
        }
        if (pieces.empty()) pieces.emplace_back();
        result.allocate(code, pieces.size());
        withElementType(scalarOf(code), [&](auto* typed) {
            using D = std::remove_pointer_t<decltype(typed)>;
            D* out = static_cast<D*>(result.data());
            for (std::size_t i = 0; i < pieces.size(); ++i) out[i] = readElement<D>(pieces[i]);
        });
        return result;
    }
    if ((isScalarCode(code) || isArrayCode(code)) && (isScalarCode(from) || isArrayCode(from))) {
        result.allocate(code, source.count_);
        if (source.count_ == 0) return result;
        withElementType(scalarOf(from), [&](auto* typed_source) {
            using S = std::remove_pointer_t<decltype(typed_source)>;
            withElementType(scalarOf(code), [&](auto* typed_target) {
                using D = std::remove_pointer_t<decltype(typed_target)>;
                convertArray(static_cast<const S*>(source.data()),
                             static_cast<std::size_t>(source.count_),
                             static_cast<D*>(result.data()));
            });
        });
        return result;
    }
    return result;
}

bool Variant::convert(unsigned code) {
    if (type_ == code) return true;
    *this = convertFrom(*this, code);
    return isValid();
}

std::string Variant::toString() const {
    if (type_ == kEmpty) return std::string();
    if (type_ == kString) {
        if (!heap_) return std::string();
        const char* text = reinterpret_cast<const char*>(heap_);
        return std::string(text, strnlen(text, static_cast<std::size_t>(size_)));
    }
    const Variant text = convertFrom(*this, kString);
    if (!text.isValid()) return std::string();
    return text.toString();
}

std::vector<std::string> Variant::toStringList() const {
    std::vector<std::string> texts;
    if (type_ == kString) {
        texts.push_back(toString());
    } else if (type_ == kStringList) {
        const char* at = reinterpret_cast<const char*>(heap_);
        const char* end = at + size_;
        for (std::uint64_t i = 0; i < count_ && at < end; ++i) {
            const std::size_t length = strnlen(at, static_cast<std::size_t>(end - at));
            texts.emplace_back(at, length);
            at += length + 1;
        }
    }
    return texts;
}

template <class T>
T Variant::scalarAs(unsigned code) const {
    if (type_ == kEmpty) return T();
    if (type_ == code) return count_ > 0 ? *static_cast<const T*>(data()) : T();
    const Variant converted = convertFrom(*this, code);
    if (converted.type_ != code || converted.count_ == 0) return T();
    return *static_cast<const T*>(converted.data());
}

template <class T>
std::vector<T> Variant::vectorAs(unsigned code) const {
    if (type_ == kEmpty) return {};
    if (type_ == code) {
        const T* values = static_cast<const T*>(data());
        return values ? std::vector<T>(values, values + count_) : std::vector<T>();
    }
    const Variant converted = convertFrom(*this, code);
    if (converted.type_ != code) return {};
    return converted.vectorAs<T>(code);
}

bool Variant::toBool() const {
    return scalarAs<bool>(kBool);
}
char Variant::toChar() const {
    return scalarAs<char>(kChar);
}
unsigned char Variant::toUChar() const {
    return scalarAs<unsigned char>(kUChar);
}
short Variant::toShort() const {
    return scalarAs<short>(kShort);
}
unsigned short Variant::toUShort() const {
    return scalarAs<unsigned short>(kUShort);
}
int Variant::toInt() const {
    return scalarAs<int>(kInt);
}
unsigned int Variant::toUInt() const {
    return scalarAs<unsigned int>(kUInt);
}
long Variant::toLong() const {
    return scalarAs<long>(kLong);
}
unsigned long Variant::toULong() const {
    return scalarAs<unsigned long>(kULong);
}
long long Variant::toLongLong() const {
    return scalarAs<long long>(kLongLong);
}
unsigned long long Variant::toULongLong() const {
    return scalarAs<unsigned long long>(kULongLong);
}
float Variant::toFloat() const {
    return scalarAs<float>(kFloat);
}
double Variant::toDouble() const {
    return scalarAs<double>(kDouble);
}

std::vector<char> Variant::toCharVector() const {
    return vectorAs<char>(kCharArray);
}
std::vector<unsigned char> Variant::toUCharVector() const {
    return vectorAs<unsigned char>(kUCharArray);
}
std::vector<short> Variant::toShortVector() const {
    return vectorAs<short>(kShortArray);
}
std::vector<unsigned short> Variant::toUShortVector() const {
    return vectorAs<unsigned short>(kUShortArray);
}
std::vector<int> Variant::toIntVector() const {
    return vectorAs<int>(kIntArray);
}
std::vector<unsigned int> Variant::toUIntVector() const {
    return vectorAs<unsigned int>(kUIntArray);
}
std::vector<long> Variant::toLongVector() const {
    return vectorAs<long>(kLongArray);
}
std::vector<unsigned long> Variant::toULongVector() const {
    return vectorAs<unsigned long>(kULongArray);
}
std::vector<long long> Variant::toLongLongVector() const {
    return vectorAs<long long>(kLongLongArray);
}
std::vector<unsigned long long> Variant::toULongLongVector() const {
    return vectorAs<unsigned long long>(kULongLongArray);
}
std::vector<float> Variant::toFloatVector() const {
    return vectorAs<float>(kFloatArray);
}
std::vector<double> Variant::toDoubleVector() const {
    return vectorAs<double>(kDoubleArray);
}

bool parseBool(const std::string& text) {
    return text == "yes" || text == "true" || text == "1";
}

}  // namespace quarvel
