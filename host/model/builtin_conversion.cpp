// Conversion: DataTypeConversion, its input rounded by RndMeth and saturated (or wrapped, with
// SaturateOnIntegerOverflow off) into OutDataTypeStr, and carried on as a double.
#include "builtin_blocks.hpp"
#include "param_parser.hpp"

namespace sfhost::model {

namespace {

using namespace builtin;

constexpr ParamSpec kConversionParams[] = {
    {"OutDataTypeStr", "Inherit: Inherit via back propagation", ParamKind::Text},
    {"LockScale", "off", ParamKind::Text, kOnOff},
    {"ConvertRealWorld", "Real World Value (RWV)", ParamKind::Text,
     "Real World Value (RWV)|Stored Integer (SI)"},
    {"RndMeth", "Zero", ParamKind::Text, kRoundings},
    kSaturate,
    kInheritedSampleTime,
};

const char* conversionOutput(const BlockIo& io) {
    for (int_T i = 0; i < io.yw[0]; ++i) {
        io.y[0][i] = toOutputType(io.u[0][i], io.out_type);
    }
    return nullptr;
}

constexpr BuiltinType kConversion[] = {
    {.name = "DataTypeConversion", .params = kConversionParams, .output = conversionOutput},
};

}  // namespace

std::span<const BuiltinType> builtin::conversion() { return kConversion; }

}  // namespace sfhost::model
