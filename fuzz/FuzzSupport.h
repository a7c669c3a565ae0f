// What the fuzz targets share: the fixture key of the .dat format, a private
// working folder, and the oracle failure.
#pragma once

#include "script_files/DatKeySettings.h"

namespace fuzz {

// Fixture values only; never the shipped ones. The seed corpora's .dat
// files are encrypted with them.
inline constexpr char kKey[] = "0123456789abcdef";
inline constexpr char kIv[] = "000102030405060708090a0b0c0d0e0f";

const dat::DatKey& FixtureKey();

// Makes a fresh temporary folder the current folder for the rest of the run
// (it is removed at exit). The fuzzer's own path arguments (corpus folders,
// -artifact_prefix= and the like) are made absolute first, since libFuzzer
// reads and writes them while the target runs. Call from
// LLVMFuzzerInitialize with its arguments.
void EnterWorkFolder(int* argc, char*** argv);

// Stops the process with a message: an oracle of a target failed.
[[noreturn]] void Fail(const char* what);

}  // namespace fuzz
