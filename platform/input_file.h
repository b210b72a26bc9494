// Reading an input that a command line names: a file, or "-" for standard input.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Reads the whole input: "-" is standard input, anything else is opened for reading (a FIFO
// or a terminal is read until it ends; a folder is refused with EISDIR). Reading stops with
// EFBIG as soon as the input passes maxBytes. True with the bytes in out; false with errno set.
bool ReadCommandInput(const std::string& name, uint64_t maxBytes, std::string& out);

}  // namespace platform
