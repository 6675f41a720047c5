// How the program's allocator treats the large blocks a model build makes and frees.
#pragma once

namespace sfhost::model {

// Keeps every allocation of more than 256 KiB in a mapping of its own, which goes back to the
// system when it is freed. By default the C library raises that bound to the size of each
// large block freed (the model file's text, a grown table), after which blocks of many
// megabytes come from the heap and leave holes there when freed that the later stages cannot
// all fill: a large model's peak resident set then holds the holes as well. A program that
// builds models calls this once at its start; it does nothing where the C library has no
// such setting.
void keepLargeBlocksMapped() noexcept;

}  // namespace sfhost::model
