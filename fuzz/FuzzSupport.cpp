/*
 * Gives the fuzz targets a parsed fixture key, a throwaway current folder and a fatal error exit.
 * EnterWorkFolder rewrites the path arguments while the starting folder is still current, then
 * moves into the new folder and registers its removal. A key that does not parse or a folder that
 * cannot be made ends in Fail, which aborts.
 */
#include "fuzz/FuzzSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fuzz {
namespace {

namespace fs = std::filesystem;

// Leaked on purpose: the exit handler below runs after static destructors
// of objects made later than it was registered.
std::string* workFolder = nullptr;

void RemoveWorkFolder() {
    // The error_code overloads keep a failed cleanup from throwing inside an exit handler; the
    // process steps out of the folder before deleting it.
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    if (workFolder != nullptr) fs::remove_all(*workFolder, ignored);
}

// A copy of text that lives for the rest of the run.
char* Keep(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

std::string Absolute(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute.string();
}

}  // namespace

const dat::DatKey& FixtureKey() {
    static const dat::DatKey key = [] {
        dat::DatKey parsed;
        if (!dat::ParseDatKey(kKey, kIv, parsed)) Fail("the fixture key does not parse");
        return parsed;
    }();
    return key;
}

void EnterWorkFolder(int* argc, char*** argv) {
    if (workFolder != nullptr) return;
    const char* const pathFlags[] = {
        "-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-features_dir=", "-seed_inputs="};
    for (int i = 1; argc != nullptr && argv != nullptr && i < *argc; ++i) {
        std::string arg = (*argv)[i];
        if (arg.empty()) continue;
        if (arg[0] != '-') {
            (*argv)[i] = Keep(Absolute(arg));
            continue;
        }
        for (const char* flag : pathFlags) {
            size_t length = std::strlen(flag);
            // A flag with nothing after the equals sign stays as it was. With /work as the
            // starting folder, -dict=a.txt becomes -dict=/work/a.txt.
            if (arg.compare(0, length, flag) == 0 && arg.size() > length) {
                (*argv)[i] = Keep(flag + Absolute(arg.substr(length)));
            }
        }
    }
    std::string pattern = (fs::temp_directory_path() / "scriptbridge-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern then holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a working folder");
    workFolder = new std::string(pattern);
    fs::current_path(pattern);
    std::atexit(RemoveWorkFolder);
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz oracle failed: %s\n", what);
    std::fflush(stderr);
    abort();
}

}  // namespace fuzz
