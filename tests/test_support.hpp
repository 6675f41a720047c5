// Shared helpers of the host and block tests: loading modules once, parsing parameters, and
// short descriptions of what an instance declared, wrote and exported.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inspection.hpp"
#include "param_parser.hpp"

namespace sfb_test {

// The library's module of `name`, loaded once per test program.
const sfhost::Module& libraryModule(const std::string& name);
// A module from the test fixtures folder, loaded once per test program.
const sfhost::Module& fixtureModule(const std::string& name);

std::vector<sfhost::mx::MxPtr> parse(const std::vector<std::string>& literals);

// "in -1/1 -1/0 out -1": each input as width/direct feedthrough, each output's width; "in?" or
// "out?" when that side was never registered; "?" for a width never set.
std::string describePorts(const SimStruct& S);
// "[-1, 0]" for sample time 0; "" when none was declared.
std::string describeSampleTime(const SimStruct& S);
// Output ports after the last step, elements separated by blanks, ports by " | "; "-" for an
// element the block did not write.
std::string describeOutputs(const sfhost::Inspection& run);
// "GPIO_Port=1 Timing:double=72.5 PinRemap:uint8=44 Write_Data=[1, 2.5]"; "none" without a record.
std::string describeRecord(const SimStruct& S);
// "VoltTap_Pin:SS_INT32=3"; "" without run-time parameters.
std::string describeRuntimeParams(const SimStruct& S);

}  // namespace sfb_test
