// The record writer behind ssWriteRTWParamSettings, and the .rtw text of what it recorded.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "runtime_param.hpp"
#include "simstruct.hpp"

namespace sfhost {

// Reads `count` entries from the writer's arguments into the block's record. Returns 1; or 0
// with a host diagnostic in the error status and no record kept, when an entry is malformed
// (empty or NULL name, NULL value address, negative count, unknown type or data type), the
// block already has a record, or the writer is set to fail.
int_T writeParamSettings(SimStruct* S, int_T count, int_T firstType, const char_T* firstName,
                         va_list rest);

// A double with round-trip precision: the shortest text that reads back as the same value;
// "NaN", "Inf" and "-Inf" for the non-finite ones.
std::string formatDouble(double value);
std::string formatTyped(const TypedValue& value);

// Where .rtw text goes: appended to a string, only counted, written into room of a size
// counted before (so that a first pass can size the buffer exactly and a second fill it
// without growing it or building pieces of its own), or passed on in chunks through a room of
// a fixed size, so that a long text never has to be held whole.
class TextOut {
public:
    using Sink = std::function<void(std::string_view)>;

    TextOut() = default;                                 // counts only
    explicit TextOut(std::string* grow) : grow_(grow) {}  // appends
    // Writes into `room` bytes at `fill`; more than that throws std::length_error.
    TextOut(char* fill, size_t room) : fill_(fill), room_(room) {}
    // Collects the text in `room` bytes at `fill` and gives `sink` each full room, and what
    // is left at flush(); a piece longer than the room goes to `sink` as it is.
    TextOut(char* fill, size_t room, const Sink& sink) : fill_(fill), room_(room), sink_(&sink) {}

    TextOut& operator<<(std::string_view text) {
        if (fill_ != nullptr) {
            if (text.size() > room_ - used_) {
                spill(text);
            } else {
                std::memcpy(fill_ + used_, text.data(), text.size());
                used_ += text.size();
            }
        } else if (grow_ != nullptr) {
            grow_->append(text);
        }
        size_ += text.size();
        return *this;
    }
    TextOut& operator<<(char c) { return *this << std::string_view(&c, 1); }
    TextOut& number(double value);  // as formatDouble
    TextOut& integer(long long value);
    TextOut& typed(const TypedValue& value);  // as formatTyped
    size_t size() const { return size_; }
    // Gives the sink what the room still holds.
    void flush();

private:
    // `text` does not fit in what is left of the room.
    void spill(std::string_view text);

    std::string* grow_ = nullptr;
    char* fill_ = nullptr;
    size_t room_ = 0;
    size_t used_ = 0;  // of the room
    const Sink* sink_ = nullptr;
    size_t size_ = 0;
};

// "SSWRITE_VALUE_DTYPE_NUM" and so on.
std::string entryTypeName(int_T type);

// The record as .rtw text: "SFcnParamSettings {", one "Name value" line per entry (vectors as
// "[a, b, c]"), "}". Every line is prefixed with `indent`.
std::string renderRecord(const Record& record, const std::string& indent = "");
void renderRecord(TextOut& out, const Record& record, std::string_view indent);

// One "Parameter { ... }" record per registered run-time parameter, in index order.
std::string renderRuntimeParams(const std::vector<RunTimeParam>& params, const std::string& indent = "");
void renderRuntimeParams(TextOut& out, const std::vector<RunTimeParam>& params, std::string_view indent);

}  // namespace sfhost
