#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {

// The system's tagged value: nothing, numbers, arrays of numbers of one type, a text, a list of
// texts, or a custom payload, told apart by a type code. Codes 1 to 13 are scalars, 14 is text,
// 15 to 27 are arrays (scalar code + 14), 28 is a list of texts and 65535 and above are custom
// payloads. A Variant owns its storage: values of up to 8 bytes lie inline, everything else in
// a heap block of exactly its size; copies are deep. A value has no lock: one thread changes it,
// or several read it unchanged.
//
// Text forms (used by the project and batch-job files): numbers in the classic locale whatever
// the user's locale, array elements separated by ";", booleans written "1"/"0" and read as true
// only from "yes", "true" or "1". Floats are written with 6 and doubles with 15 significant
// digits. A list of texts is written with every text followed by ";", with "\" and ";" inside a
// text escaped by "\", and is read back from that text form by converting it to code 28.
class Variant {
public:
    static constexpr unsigned kEmpty = 0;
    static constexpr unsigned kBool = 1;
    static constexpr unsigned kChar = 2;
    static constexpr unsigned kUChar = 3;
    static constexpr unsigned kShort = 4;
    static constexpr unsigned kUShort = 5;
    static constexpr unsigned kInt = 6;
    static constexpr unsigned kUInt = 7;
    static constexpr unsigned kLong = 8;
    static constexpr unsigned kULong = 9;
    static constexpr unsigned kLongLong = 10;
    static constexpr unsigned kULongLong = 11;
    static constexpr unsigned kFloat = 12;
    static constexpr unsigned kDouble = 13;
    static constexpr unsigned kString = 14;
    static constexpr unsigned kArrayOffset = 14;
    static constexpr unsigned kBoolArray = 15;
    static constexpr unsigned kCharArray = 16;
    static constexpr unsigned kUCharArray = 17;
    static constexpr unsigned kShortArray = 18;
    static constexpr unsigned kUShortArray = 19;
    static constexpr unsigned kIntArray = 20;
    static constexpr unsigned kUIntArray = 21;
    static constexpr unsigned kLongArray = 22;
    static constexpr unsigned kULongArray = 23;
    static constexpr unsigned kLongLongArray = 24;
    static constexpr unsigned kULongLongArray = 25;
    static constexpr unsigned kFloatArray = 26;
    static constexpr unsigned kDoubleArray = 27;
    static constexpr unsigned kStringList = 28;
    // Every code from here on is a custom payload; handed-out codes start one above.
    static constexpr unsigned kCustomFirst = 65535;

    static bool isScalarCode(unsigned code) { return code >= kBool && code <= kDouble; }
    static bool isArrayCode(unsigned code) { return code >= kBoolArray && code <= kDoubleArray; }
    static bool isCustomCode(unsigned code) { return code >= kCustomFirst; }
    // Bytes per element of codes 1 to 27, 0 for any other code.
    static std::size_t elementSize(unsigned code);

    // The payload interface of custom values; the one implementation is CustomDataTyped<T>.
    class CustomData {
    public:
        virtual ~CustomData() = default;
        virtual CustomData* clone() const = 0;
        // Compares the held value with the value at other (another payload's data(), may be
        // null).
        virtual bool equals(const void* other) const = 0;
        virtual void* data() const = 0;
    };

    template <class T>
    class CustomDataTyped : public CustomData {
    public:
        explicit CustomDataTyped(T* value) : value_(value) {}
        ~CustomDataTyped() override { delete value_; }
        CustomDataTyped(const CustomDataTyped&) = delete;
        CustomDataTyped& operator=(const CustomDataTyped&) = delete;

        CustomData* clone() const override {
            return new CustomDataTyped<T>(value_ ? new T(*value_) : new T());
        }
        bool equals(const void* other) const override {
            if (value_ && other) return *value_ == *static_cast<const T*>(other);
            return !value_ && !other;
        }
        void* data() const override { return value_; }

    private:
        T* value_;
    };

    // The code of payload type T, fixed the first time it is asked for (65536, 65537, ... in
    // order of first use, safe across threads).
    template <class T>
    static unsigned customType() {
        static const unsigned code = nextCustomType();
        return code;
    }

    Variant() = default;
    Variant(bool value);
    Variant(char value);
    Variant(unsigned char value);
    Variant(short value);
    Variant(unsigned short value);
    Variant(int value);
    Variant(unsigned int value);
    Variant(long value);
    Variant(unsigned long value);
    Variant(long long value);
    Variant(unsigned long long value);
    Variant(float value);
    Variant(double value);
    // Arrays; the array code also for one element or none.
    Variant(const char* values, std::size_t count);
    Variant(const unsigned char* values, std::size_t count);
    Variant(const short* values, std::size_t count);
    Variant(const unsigned short* values, std::size_t count);
    Variant(const int* values, std::size_t count);
    Variant(const unsigned int* values, std::size_t count);
    Variant(const long* values, std::size_t count);
    Variant(const unsigned long* values, std::size_t count);
    Variant(const long long* values, std::size_t count);
    Variant(const unsigned long long* values, std::size_t count);
    Variant(const float* values, std::size_t count);
    Variant(const double* values, std::size_t count);
    Variant(const std::vector<char>& values);
    Variant(const std::vector<unsigned char>& values);
    Variant(const std::vector<short>& values);
    Variant(const std::vector<unsigned short>& values);
    Variant(const std::vector<int>& values);
    Variant(const std::vector<unsigned int>& values);
    Variant(const std::vector<long>& values);
    Variant(const std::vector<unsigned long>& values);
    Variant(const std::vector<long long>& values);
    Variant(const std::vector<unsigned long long>& values);
    Variant(const std::vector<float>& values);
    Variant(const std::vector<double>& values);
    Variant(const std::string& text);
    Variant(const char* text);
    Variant(const std::vector<std::string>& texts);

    // Throws std::runtime_error "Variant: incorrectly registered default type" when T's code is
    // not a custom code.
    template <class T>
    static Variant fromCustom(const T& value) {
        const unsigned code = customType<T>();
        checkCustomCode(code);
        Variant v;
        v.custom_ = new CustomDataTyped<T>(new T(value));
        v.type_ = code;
        v.count_ = 1;
        v.size_ = sizeof(T);
        return v;
    }

    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    bool isValid() const { return type_ != kEmpty; }
    unsigned type() const { return type_; }
    bool hasType(unsigned code) const { return type_ == code; }
    // Elements; for text the bytes including the terminating NUL; for a list the texts.
    std::uint64_t count() const { return count_; }
    std::uint64_t byteSize() const { return size_; }
    // The first element (writable), the payload's value for custom codes; null when empty.
    void* data() const;
    // True when the elements live in a heap block (texts, lists, values over 8 bytes).
    bool isOnHeap() const { return !isCustomCode(type_) && heap_ != nullptr; }

    // A copy of the held T; a default T when the value holds no T. Throws as fromCustom does.
    template <class T>
    T customValue() const {
        const unsigned code = customType<T>();
        checkCustomCode(code);
        if (type_ == kEmpty || type_ != code || !custom_ || !custom_->data()) return T();
        return *static_cast<const T*>(custom_->data());
    }

    void clear();
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }

    // The source's value under another code, or an empty value when there is no such
    // conversion. Never throws apart from std::bad_alloc.
    static Variant convertFrom(const Variant& source, unsigned code);
    // Converts in place; true when the value has the code afterwards.
    bool convert(unsigned code);

    std::string toString() const;
    // The texts of a list, or the one text of a text value; nothing for other codes.
    std::vector<std::string> toStringList() const;

    bool toBool() const;
    char toChar() const;
    unsigned char toUChar() const;
    short toShort() const;
    unsigned short toUShort() const;
    int toInt() const;
    unsigned int toUInt() const;
    long toLong() const;
    unsigned long toULong() const;
    long long toLongLong() const;
    unsigned long long toULongLong() const;
    float toFloat() const;
    double toDouble() const;

    std::vector<char> toCharVector() const;
    std::vector<unsigned char> toUCharVector() const;
    std::vector<short> toShortVector() const;
    std::vector<unsigned short> toUShortVector() const;
    std::vector<int> toIntVector() const;
    std::vector<unsigned int> toUIntVector() const;
    std::vector<long> toLongVector() const;
    std::vector<unsigned long> toULongVector() const;
    std::vector<long long> toLongLongVector() const;
    std::vector<unsigned long long> toULongLongVector() const;
    std::vector<float> toFloatVector() const;
    std::vector<double> toDoubleVector() const;

    // Reserves storage for count elements of code (heap when over 8 bytes or for text); the
    // elements are zero-filled. Throws std::bad_alloc when the size cannot be represented.
    void allocate(unsigned code, std::uint64_t count);

private:
    static unsigned nextCustomType();
    static void checkCustomCode(unsigned code);

    template <class T>
    void assignArray(unsigned code, const T* values, std::size_t count);
    template <class T>
    T scalarAs(unsigned code) const;
    template <class T>
    std::vector<T> vectorAs(unsigned code) const;
    void copyFrom(const Variant& other);

    unsigned type_ = kEmpty;
    std::uint64_t count_ = 0;
    // The element block for codes 1 to 28, unused for custom codes.
    unsigned char* heap_ = nullptr;
    // The payload for custom codes.
    CustomData* custom_ = nullptr;
    std::uint64_t size_ = 0;
    alignas(8) unsigned char inline_[8] = {};
};

// True only for exactly "yes", "true" or "1".
bool parseBool(const std::string& text);

}  // namespace quarvel
