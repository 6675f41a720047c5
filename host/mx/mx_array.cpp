// The host's MEX array library: every mx* function of matrix.h, plus mexPrintf/mexWarnMsgTxt.
//
// Arrays are 2-D and column-major. A real array is one allocation, its header and then its
// data; complex data keeps separate real and imaginary buffers. Cell and struct arrays keep
// their children as a buffer of mxArray pointers (a struct holds one slot per element and field,
// element-major). Nothing here throws across the C interface: allocation failures become NULL
// results, bad arguments become NULL/0/false.

#if defined(__SANITIZE_ADDRESS__)
#define SFB_MX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SFB_MX_ASAN 1
#endif
#endif
#if defined(SFB_MX_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "matrix.h"
#include "mex.h"
#include "mx_array.hpp"

namespace {

// How an array's header and data were allocated.
enum class Storage : unsigned char {
    Inline,    // one allocation: the header, then the data (at its end, so that a read past the
               // data leaves the allocation)
    Separate,  // a complex array: the header, its real and its imaginary parts apart
    Stored,    // in a block of an ArrayStore, the data after the header
};

}  // namespace

// An array's header. A real array's data follows it in the same allocation (a struct's after
// the pointer to its field names); a complex array's header is followed by the pointers to its
// two parts instead. So a scalar takes its header and one element, and nothing else.
struct mxArray_tag {
    mxClassID classId = mxUNKNOWN_CLASS;
    Storage storage = Storage::Inline;  // Separate exactly when the array is complex
    mwSize dims[2] = {0, 0};

    // What follows the header of a complex array.
    struct Parts {
        std::byte* real = nullptr;  // m * n elements each
        std::byte* imag = nullptr;
    };
    std::byte* after() const noexcept {
        return const_cast<std::byte*>(reinterpret_cast<const std::byte*>(this)) + sizeof(mxArray_tag);
    }
    Parts& parts() const noexcept { return *reinterpret_cast<Parts*>(after()); }
    // A struct's field names, right after the header.
    std::vector<std::string>*& fieldNames() const noexcept {
        return *reinterpret_cast<std::vector<std::string>**>(after());
    }
    // The real data: m * n elements (for cell/struct: m * n * slots pointers).
    std::byte* real() const noexcept {
        if (storage == Storage::Separate) return parts().real;
        return classId == mxSTRUCT_CLASS ? after() + sizeof(std::vector<std::string>*) : after();
    }
    // The imaginary data of a complex array; null for any other.
    std::byte* imag() const noexcept { return storage == Storage::Separate ? parts().imag : nullptr; }
};

// The room in front of an array's data (or its parts) that a header of `id` takes.
constexpr size_t headerBytes(mxClassID id) noexcept {
    return sizeof(mxArray_tag) + (id == mxSTRUCT_CLASS ? sizeof(std::vector<std::string>*) : 0);
}
static_assert(sizeof(mxArray_tag) % 8 == 0, "the data after a header keeps its elements' alignment");

namespace {

size_t elementCount(const mxArray* pm) { return pm->dims[0] * pm->dims[1]; }

bool isComplex(const mxArray* pm) { return pm->storage == Storage::Separate; }

bool isNumericClass(mxClassID id) {
    return id >= mxDOUBLE_CLASS && id <= mxUINT64_CLASS;
}

bool isContainerClass(mxClassID id) {
    return id == mxCELL_CLASS || id == mxSTRUCT_CLASS;
}

size_t elementSize(mxClassID id) {
    switch (id) {
        case mxDOUBLE_CLASS: return sizeof(mxDouble);
        case mxSINGLE_CLASS: return sizeof(mxSingle);
        case mxINT8_CLASS: return sizeof(mxInt8);
        case mxUINT8_CLASS: return sizeof(mxUint8);
        case mxINT16_CLASS: return sizeof(mxInt16);
        case mxUINT16_CLASS: return sizeof(mxUint16);
        case mxINT32_CLASS: return sizeof(mxInt32);
        case mxUINT32_CLASS: return sizeof(mxUint32);
        case mxINT64_CLASS: return sizeof(mxInt64);
        case mxUINT64_CLASS: return sizeof(mxUint64);
        case mxLOGICAL_CLASS: return sizeof(mxLogical);
        case mxCHAR_CLASS: return sizeof(mxChar);
        case mxCELL_CLASS:
        case mxSTRUCT_CLASS: return sizeof(mxArray*);
        default: return 0;
    }
}

const char* className(mxClassID id) {
    switch (id) {
        case mxCELL_CLASS: return "cell";
        case mxSTRUCT_CLASS: return "struct";
        case mxLOGICAL_CLASS: return "logical";
        case mxCHAR_CLASS: return "char";
        case mxDOUBLE_CLASS: return "double";
        case mxSINGLE_CLASS: return "single";
        case mxINT8_CLASS: return "int8";
        case mxUINT8_CLASS: return "uint8";
        case mxINT16_CLASS: return "int16";
        case mxUINT16_CLASS: return "uint16";
        case mxINT32_CLASS: return "int32";
        case mxUINT32_CLASS: return "uint32";
        case mxINT64_CLASS: return "int64";
        case mxUINT64_CLASS: return "uint64";
        case mxFUNCTION_CLASS: return "function_handle";
        default: return "unknown";
    }
}

const std::vector<std::string> kNoFields;

// A struct's field names; none for any other array.
const std::vector<std::string>& fieldsOf(const mxArray* pm) {
    return pm->classId == mxSTRUCT_CLASS && pm->fieldNames() != nullptr ? *pm->fieldNames() : kNoFields;
}

// Number of child slots per element: 1 for a cell, the field count for a struct.
size_t slotsPerElement(const mxArray* pm) {
    return pm->classId == mxSTRUCT_CLASS ? fieldsOf(pm).size() : 1;
}

mxArray** slots(const mxArray* pm) {
    return reinterpret_cast<mxArray**>(pm->real());
}

// Allocates `count` elements of `size` bytes, zeroed. A zero count still yields a distinct,
// non-null block with nothing readable, so a reader that goes past the end is caught.
std::byte* allocateBlock(size_t count, size_t size) {
    if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return nullptr;
    try {
        return new std::byte[count * size]();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The bytes of a numeric array's header, in front of its data.
constexpr size_t kHeader = sizeof(mxArray_tag);

// The header of an array stored in a block of an ArrayStore, whose data follows it. Blocks are
// aligned to their size, so that an array finds its block from its own address.
constexpr size_t kStoreBlock = size_t{1} << 16;
struct StoreBlock {
    std::atomic<uint32_t> live;  // arrays alive in the block, and 1 while its store fills it
};
constexpr size_t kStoreFirst = (sizeof(StoreBlock) + 15) / 16 * 16;  // where the arrays start
// Largest data an array may have to go into a store: bigger ones keep their own allocation.
constexpr size_t kStoreMaxData = 1024;
// A gap after each stored array's data that the address sanitizer reports a read of, as it
// reports a read past the end of an allocation; none in other builds.
#if defined(SFB_MX_ASAN)
constexpr size_t kStoreGap = 16;
void poison(const void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void unpoison(const void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
constexpr size_t kStoreGap = 0;
void poison(const void*, size_t) {}
void unpoison(const void*, size_t) {}
#endif

StoreBlock* blockOf(const mxArray* pm) {
    return reinterpret_cast<StoreBlock*>(reinterpret_cast<uintptr_t>(pm) & ~(uintptr_t{kStoreBlock} - 1));
}

// One array of a block is gone (or its store is): the block goes with the last.
void releaseBlock(StoreBlock* block) noexcept {
    if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        unpoison(block, kStoreBlock);
        block->~StoreBlock();
        std::free(block);
    }
}

void freeArray(mxArray* pm) noexcept {
    if (pm == nullptr) return;
    if (isContainerClass(pm->classId)) {
        const size_t total = elementCount(pm) * slotsPerElement(pm);
        mxArray** children = slots(pm);
        for (size_t i = 0; i < total; ++i) freeArray(children[i]);
    }
    if (pm->classId == mxSTRUCT_CLASS) delete pm->fieldNames();
    switch (pm->storage) {
        case Storage::Inline:
            pm->~mxArray_tag();
            ::operator delete(pm);
            return;
        case Storage::Separate:
            delete[] pm->parts().real;
            delete[] pm->parts().imag;
            pm->~mxArray_tag();
            ::operator delete(pm);
            return;
        case Storage::Stored: {
            StoreBlock* block = blockOf(pm);
            pm->~mxArray_tag();
            releaseBlock(block);
            return;
        }
    }
}

// Creates an m-by-n array of the given class, its data zeroed. For a struct, `fields` are its
// field names. A real array is one allocation, its data after its header. Returns null when the
// size is out of bounds or memory runs out.
mxArray* createArray(mxClassID id, mwSize m, mwSize n, bool complex,
                     const std::vector<std::string>* fields = nullptr) noexcept {
    if (m != 0 && n > std::numeric_limits<size_t>::max() / m) return nullptr;
    const size_t count = m * n;
    if (count > sfhost::mx::kMaxElements) return nullptr;
    const size_t nf = id == mxSTRUCT_CLASS && fields != nullptr ? fields->size() : 0;
    if (nf != 0 && count > std::numeric_limits<size_t>::max() / nf) return nullptr;
    const size_t blockCount = id == mxSTRUCT_CLASS ? count * nf : count;
    const size_t size = elementSize(id);
    if (size != 0 && blockCount > (std::numeric_limits<size_t>::max() - headerBytes(id)) / size) return nullptr;
    const size_t bytes = blockCount * size;

    const size_t header = headerBytes(id);
    void* raw = ::operator new(header + (complex ? sizeof(mxArray_tag::Parts) : bytes), std::nothrow);
    if (raw == nullptr) return nullptr;
    mxArray* pm = new (raw) mxArray_tag;
    pm->classId = id;
    pm->dims[0] = m;
    pm->dims[1] = n;
    if (complex) {
        pm->storage = Storage::Separate;
        new (pm->after()) mxArray_tag::Parts;
    } else {
        std::memset(static_cast<std::byte*>(raw) + header, 0, bytes);
    }
    if (id == mxSTRUCT_CLASS) {
        pm->fieldNames() = nullptr;
        try {
            pm->fieldNames() = new std::vector<std::string>(fields != nullptr ? *fields : kNoFields);
        } catch (const std::bad_alloc&) {
            freeArray(pm);
            return nullptr;
        }
    }
    if (complex) {
        mxArray_tag::Parts& parts = pm->parts();
        parts.real = allocateBlock(blockCount, size);
        parts.imag = parts.real != nullptr ? allocateBlock(count, size) : nullptr;
        if (parts.imag == nullptr) {
            freeArray(pm);
            return nullptr;
        }
    }
    return pm;
}

template <typename T>
double firstAsDouble(const std::byte* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return static_cast<double>(value);
}

bool validFieldName(const char* name) {
    return name != nullptr && name[0] != '\0';
}

// Index of a child slot, or false when the element index or field number is out of range.
bool slotIndex(const mxArray* pm, mwIndex index, int field, size_t* out) {
    if (pm == nullptr || pm->classId != mxSTRUCT_CLASS) return false;
    if (index >= elementCount(pm) || field < 0) return false;
    const size_t nf = fieldsOf(pm).size();
    if (static_cast<size_t>(field) >= nf) return false;
    *out = index * nf + static_cast<size_t>(field);
    return true;
}

void replaceSlot(mxArray** slot, mxArray* value) {
    if (*slot != value) freeArray(*slot);
    *slot = value;
}

}  // namespace

namespace sfhost::mx {

[[gnu::tls_model("initial-exec")]] constinit thread_local MisuseHook tMisuseHook;

ArrayStore::~ArrayStore() {
    if (block_ != nullptr) releaseBlock(reinterpret_cast<StoreBlock*>(block_));
}

mxArray* ArrayStore::place(mxClassID id, size_t m, size_t n, size_t bytes) {
    const size_t need = (kHeader + bytes + kStoreGap + 7) / 8 * 8;
    if (block_ == nullptr || used_ + need > kStoreBlock) {
        void* raw = std::aligned_alloc(kStoreBlock, kStoreBlock);
        if (raw == nullptr) return nullptr;
        if (block_ != nullptr) releaseBlock(reinterpret_cast<StoreBlock*>(block_));
        block_ = static_cast<std::byte*>(raw);
        new (raw) StoreBlock{1};
        used_ = kStoreFirst;
        poison(block_ + kStoreFirst, kStoreBlock - kStoreFirst);
    }
    std::byte* at = block_ + used_;
    used_ += need;
    unpoison(at, kHeader + bytes);
    auto* pm = new (at) mxArray_tag;
    pm->classId = id;
    pm->storage = Storage::Stored;
    pm->dims[0] = m;
    pm->dims[1] = n;
    reinterpret_cast<StoreBlock*>(block_)->live.fetch_add(1, std::memory_order_relaxed);
    return pm;
}

MxPtr ArrayStore::keep(MxPtr array) {
    const mxArray* a = array.get();
    if (a == nullptr || a->storage != Storage::Inline || isContainerClass(a->classId)) return array;
    const size_t bytes = elementCount(a) * elementSize(a->classId);
    if (bytes > kStoreMaxData) return array;
    mxArray* copy = place(a->classId, a->dims[0], a->dims[1], bytes);
    if (copy == nullptr) return array;
    if (bytes != 0) std::memcpy(copy->real(), a->real(), bytes);
    return MxPtr(copy);
}

MxPtr ArrayStore::scalar(double value) {
    mxArray* pm = place(mxDOUBLE_CLASS, 1, 1, sizeof value);
    if (pm != nullptr) std::memcpy(pm->real(), &value, sizeof value);
    return MxPtr(pm);
}

}  // namespace sfhost::mx

// ---------------------------------------------------------------------------------------------
// Reading

double mxGetScalar(const mxArray* pm) {
    if (pm == nullptr || elementCount(pm) == 0 || pm->real() == nullptr) return 0.0;
    const std::byte* d = pm->real();
    switch (pm->classId) {
        case mxDOUBLE_CLASS: return firstAsDouble<mxDouble>(d);
        case mxSINGLE_CLASS: return firstAsDouble<mxSingle>(d);
        case mxINT8_CLASS: return firstAsDouble<mxInt8>(d);
        case mxUINT8_CLASS: return firstAsDouble<mxUint8>(d);
        case mxINT16_CLASS: return firstAsDouble<mxInt16>(d);
        case mxUINT16_CLASS: return firstAsDouble<mxUint16>(d);
        case mxINT32_CLASS: return firstAsDouble<mxInt32>(d);
        case mxUINT32_CLASS: return firstAsDouble<mxUint32>(d);
        case mxINT64_CLASS: return firstAsDouble<mxInt64>(d);
        case mxUINT64_CLASS: return firstAsDouble<mxUint64>(d);
        case mxLOGICAL_CLASS: return static_cast<unsigned char>(d[0]) != 0 ? 1.0 : 0.0;
        case mxCHAR_CLASS: return firstAsDouble<uint16_t>(d);
        default: return 0.0;
    }
}

mxDouble* mxGetPr(const mxArray* pm) {
    if (pm == nullptr) return nullptr;
    if (pm->classId != mxDOUBLE_CLASS) {
        if (sfhost::mx::tMisuseHook.handler != nullptr) {
            char message[96];
            std::snprintf(message, sizeof message, "mxGetPr called on a %s array",
                          className(pm->classId));
            sfhost::mx::tMisuseHook.handler(sfhost::mx::tMisuseHook.context, message);
        }
        return nullptr;
    }
    return reinterpret_cast<mxDouble*>(pm->real());
}

mxDouble* mxGetPi(const mxArray* pm) {
    if (pm == nullptr || pm->classId != mxDOUBLE_CLASS || !isComplex(pm)) return nullptr;
    return reinterpret_cast<mxDouble*>(pm->imag());
}

void* mxGetData(const mxArray* pm) {
    if (pm == nullptr || isContainerClass(pm->classId)) return nullptr;
    return pm->real();
}

void* mxGetImagData(const mxArray* pm) {
    if (pm == nullptr || !isComplex(pm)) return nullptr;
    return pm->imag();
}

mxLogical* mxGetLogicals(const mxArray* pm) {
    if (pm == nullptr || pm->classId != mxLOGICAL_CLASS) return nullptr;
    return reinterpret_cast<mxLogical*>(pm->real());
}

mxChar* mxGetChars(const mxArray* pm) {
    if (pm == nullptr || pm->classId != mxCHAR_CLASS) return nullptr;
    return reinterpret_cast<mxChar*>(pm->real());
}

size_t mxGetNumberOfElements(const mxArray* pm) { return pm != nullptr ? elementCount(pm) : 0; }
size_t mxGetM(const mxArray* pm) { return pm != nullptr ? pm->dims[0] : 0; }
size_t mxGetN(const mxArray* pm) { return pm != nullptr ? pm->dims[1] : 0; }
mwSize mxGetNumberOfDimensions(const mxArray* pm) { return pm != nullptr ? 2 : 0; }
const mwSize* mxGetDimensions(const mxArray* pm) { return pm != nullptr ? pm->dims : nullptr; }
size_t mxGetElementSize(const mxArray* pm) {
    return pm != nullptr ? elementSize(pm->classId) : 0;
}
mxClassID mxGetClassID(const mxArray* pm) { return pm != nullptr ? pm->classId : mxUNKNOWN_CLASS; }
const char* mxGetClassName(const mxArray* pm) {
    return className(pm != nullptr ? pm->classId : mxUNKNOWN_CLASS);
}

// Each char code becomes one byte: codes up to 255 as themselves (so text made by
// mxCreateString comes back byte for byte), anything larger as '?'.
static char narrowChar(uint16_t code) {
    return code <= 0xFF ? static_cast<char>(static_cast<unsigned char>(code)) : '?';
}

int mxGetString(const mxArray* pm, char* str, mwSize strlen) {
    if (pm == nullptr || pm->classId != mxCHAR_CLASS || str == nullptr || strlen == 0) return 1;
    const auto* chars = reinterpret_cast<const uint16_t*>(pm->real());
    const size_t room = strlen - 1;
    const size_t copied = elementCount(pm) < room ? elementCount(pm) : room;
    for (size_t i = 0; i < copied; ++i) str[i] = narrowChar(chars[i]);
    str[copied] = '\0';
    return copied == elementCount(pm) ? 0 : 1;
}

char* mxArrayToString(const mxArray* pm) {
    if (pm == nullptr || pm->classId != mxCHAR_CLASS) return nullptr;
    auto* out = static_cast<char*>(mxMalloc(elementCount(pm) + 1));
    if (out == nullptr) return nullptr;
    const auto* chars = reinterpret_cast<const uint16_t*>(pm->real());
    for (size_t i = 0; i < elementCount(pm); ++i) out[i] = narrowChar(chars[i]);
    out[elementCount(pm)] = '\0';
    return out;
}

// ---------------------------------------------------------------------------------------------
// Class and shape tests

static bool hasClass(const mxArray* pm, mxClassID id) { return pm != nullptr && pm->classId == id; }

bool mxIsNumeric(const mxArray* pm) { return pm != nullptr && isNumericClass(pm->classId); }
bool mxIsDouble(const mxArray* pm) { return hasClass(pm, mxDOUBLE_CLASS); }
bool mxIsSingle(const mxArray* pm) { return hasClass(pm, mxSINGLE_CLASS); }
bool mxIsInt8(const mxArray* pm) { return hasClass(pm, mxINT8_CLASS); }
bool mxIsUint8(const mxArray* pm) { return hasClass(pm, mxUINT8_CLASS); }
bool mxIsInt16(const mxArray* pm) { return hasClass(pm, mxINT16_CLASS); }
bool mxIsUint16(const mxArray* pm) { return hasClass(pm, mxUINT16_CLASS); }
bool mxIsInt32(const mxArray* pm) { return hasClass(pm, mxINT32_CLASS); }
bool mxIsUint32(const mxArray* pm) { return hasClass(pm, mxUINT32_CLASS); }
bool mxIsInt64(const mxArray* pm) { return hasClass(pm, mxINT64_CLASS); }
bool mxIsUint64(const mxArray* pm) { return hasClass(pm, mxUINT64_CLASS); }
bool mxIsLogical(const mxArray* pm) { return hasClass(pm, mxLOGICAL_CLASS); }
bool mxIsChar(const mxArray* pm) { return hasClass(pm, mxCHAR_CLASS); }
bool mxIsCell(const mxArray* pm) { return hasClass(pm, mxCELL_CLASS); }
bool mxIsStruct(const mxArray* pm) { return hasClass(pm, mxSTRUCT_CLASS); }
bool mxIsComplex(const mxArray* pm) { return pm != nullptr && isComplex(pm); }
bool mxIsEmpty(const mxArray* pm) {
    return pm != nullptr && (pm->dims[0] == 0 || pm->dims[1] == 0);
}
bool mxIsScalar(const mxArray* pm) { return pm != nullptr && elementCount(pm) == 1; }
bool mxIsLogicalScalar(const mxArray* pm) { return mxIsLogical(pm) && elementCount(pm) == 1; }
bool mxIsLogicalScalarTrue(const mxArray* pm) {
    return mxIsLogicalScalar(pm) && static_cast<unsigned char>(pm->real()[0]) != 0;
}
bool mxIsClass(const mxArray* pm, const char* classname) {
    return pm != nullptr && classname != nullptr &&
           std::strcmp(className(pm->classId), classname) == 0;
}

// ---------------------------------------------------------------------------------------------
// Cells and structs

mxArray* mxGetCell(const mxArray* pm, mwIndex index) {
    if (!hasClass(pm, mxCELL_CLASS) || index >= elementCount(pm)) return nullptr;
    return slots(pm)[index];
}

// An out-of-range index, or a non-cell target, leaves everything as it was: `value` stays
// with the caller.
void mxSetCell(mxArray* pm, mwIndex index, mxArray* value) {
    if (!hasClass(pm, mxCELL_CLASS) || index >= elementCount(pm)) return;
    replaceSlot(&slots(pm)[index], value);
}

int mxGetNumberOfFields(const mxArray* pm) {
    if (!hasClass(pm, mxSTRUCT_CLASS)) return 0;
    return static_cast<int>(fieldsOf(pm).size());
}

const char* mxGetFieldNameByNumber(const mxArray* pm, int n) {
    if (!hasClass(pm, mxSTRUCT_CLASS) || n < 0 ||
        static_cast<size_t>(n) >= fieldsOf(pm).size())
        return nullptr;
    return fieldsOf(pm)[static_cast<size_t>(n)].c_str();
}

int mxGetFieldNumber(const mxArray* pm, const char* name) {
    if (!hasClass(pm, mxSTRUCT_CLASS) || name == nullptr) return -1;
    const std::vector<std::string>& names = fieldsOf(pm);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

mxArray* mxGetFieldByNumber(const mxArray* pm, mwIndex index, int n) {
    size_t slot = 0;
    if (!slotIndex(pm, index, n, &slot)) return nullptr;
    return slots(pm)[slot];
}

mxArray* mxGetField(const mxArray* pm, mwIndex index, const char* name) {
    return mxGetFieldByNumber(pm, index, mxGetFieldNumber(pm, name));
}

// As with mxSetCell, a field that does not exist or an index out of range changes nothing and
// leaves `value` with the caller.
void mxSetFieldByNumber(mxArray* pm, mwIndex index, int n, mxArray* value) {
    size_t slot = 0;
    if (!slotIndex(pm, index, n, &slot)) return;
    replaceSlot(&slots(pm)[slot], value);
}

void mxSetField(mxArray* pm, mwIndex index, const char* name, mxArray* value) {
    mxSetFieldByNumber(pm, index, mxGetFieldNumber(pm, name), value);
}

// ---------------------------------------------------------------------------------------------
// Creating and destroying

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid, mxComplexity flag) {
    if (!isNumericClass(classid)) return nullptr;
    // Every numeric class may be complex: the imaginary parts live in a second buffer of the
    // same element type.
    return createArray(classid, m, n, flag == mxCOMPLEX);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag) {
    return mxCreateNumericMatrix(m, n, mxDOUBLE_CLASS, flag);
}

mxArray* mxCreateDoubleScalar(double value) {
    mxArray* pm = createArray(mxDOUBLE_CLASS, 1, 1, false);
    if (pm != nullptr) std::memcpy(pm->real(), &value, sizeof value);
    return pm;
}

mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n) {
    return createArray(mxLOGICAL_CLASS, m, n, false);
}

mxArray* mxCreateLogicalScalar(bool value) {
    mxArray* pm = createArray(mxLOGICAL_CLASS, 1, 1, false);
    if (pm != nullptr) reinterpret_cast<mxLogical*>(pm->real())[0] = value;
    return pm;
}

// An empty C string gives a 0-by-0 char array, like an empty quoted literal.
mxArray* mxCreateString(const char* str) {
    if (str == nullptr) return nullptr;
    const size_t len = std::strlen(str);
    mxArray* pm = createArray(mxCHAR_CLASS, len == 0 ? 0 : 1, len, false);
    if (pm == nullptr) return nullptr;
    auto* chars = reinterpret_cast<mxChar*>(pm->real());
    for (size_t i = 0; i < len; ++i)
        chars[i] = static_cast<mxChar>(static_cast<unsigned char>(str[i]));
    return pm;
}

// Arrays are 2-D: trailing dimensions of 1 are dropped; any other third dimension is refused.
mxArray* mxCreateCharArray(mwSize ndim, const mwSize* dims) {
    if (dims == nullptr && ndim != 0) return nullptr;
    mwSize m = 0;
    mwSize n = 0;
    if (ndim >= 1) m = dims[0];
    if (ndim == 1) n = 1;
    if (ndim >= 2) n = dims[1];
    for (mwSize i = 2; i < ndim; ++i)
        if (dims[i] != 1) return nullptr;
    return createArray(mxCHAR_CLASS, m, n, false);
}

mxArray* mxCreateCellMatrix(mwSize m, mwSize n) {
    return createArray(mxCELL_CLASS, m, n, false);
}

// Field names must be present, non-empty and distinct.
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames) {
    if (nfields < 0 || (nfields > 0 && fieldnames == nullptr)) return nullptr;
    std::vector<std::string> names;
    try {
        names.reserve(static_cast<size_t>(nfields));
        for (int i = 0; i < nfields; ++i) {
            const char* name = fieldnames[i];
            if (!validFieldName(name)) return nullptr;
            for (const std::string& existing : names)
                if (existing == name) return nullptr;
            names.emplace_back(name);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return createArray(mxSTRUCT_CLASS, m, n, false, &names);
}

mxArray* mxDuplicateArray(const mxArray* in) {
    if (in == nullptr) return nullptr;
    mxArray* out = createArray(in->classId, in->dims[0], in->dims[1], isComplex(in),
                               in->classId == mxSTRUCT_CLASS ? &fieldsOf(in) : nullptr);
    if (out == nullptr) return nullptr;
    if (isContainerClass(in->classId)) {
        const size_t total = elementCount(in) * slotsPerElement(in);
        mxArray** from = slots(in);
        mxArray** to = slots(out);
        for (size_t i = 0; i < total; ++i) {
            if (from[i] == nullptr) continue;
            to[i] = mxDuplicateArray(from[i]);
            if (to[i] == nullptr) {
                freeArray(out);
                return nullptr;
            }
        }
    } else {
        const size_t bytes = elementCount(in) * elementSize(in->classId);
        if (bytes != 0) {
            std::memcpy(out->real(), in->real(), bytes);
            if (isComplex(in)) std::memcpy(out->imag(), in->imag(), bytes);
        }
    }
    return out;
}

void mxDestroyArray(mxArray* pm) { freeArray(pm); }

// ---------------------------------------------------------------------------------------------
// Memory and special values

void* mxMalloc(size_t n) { return std::malloc(n); }
void* mxCalloc(size_t n, size_t size) { return std::calloc(n, size); }
void mxFree(void* ptr) { std::free(ptr); }

double mxGetNaN(void) { return std::numeric_limits<double>::quiet_NaN(); }
double mxGetInf(void) { return std::numeric_limits<double>::infinity(); }
double mxGetEps(void) { return std::numeric_limits<double>::epsilon(); }
bool mxIsNaN(double x) { return std::isnan(x); }
bool mxIsInf(double x) { return std::isinf(x); }
bool mxIsFinite(double x) { return std::isfinite(x); }

// ---------------------------------------------------------------------------------------------
// Console

int mexPrintf(const char* fmt, ...) {
    if (fmt == nullptr) return 0;
    va_list args;
    va_start(args, fmt);
    const int written = std::vprintf(fmt, args);
    va_end(args);
    std::fflush(stdout);
    return written;
}

void mexWarnMsgTxt(const char* msg) {
    std::fprintf(stderr, "Warning: %s\n", msg != nullptr ? msg : "");
    std::fflush(stderr);
}
