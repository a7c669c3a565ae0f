#include "script_files/ScriptFolderConverter.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/BaseServices.h"
#include "engine/Platform.h"
#include "script_files/DatCodec.h"

namespace dat {
namespace {

constexpr const char* kFolders[] = {"UIScript", "UIscriptTask", "luaui"};

enum class Outcome { Converted, Skipped, Failed, Kept };

// A status without a line of its own counts as failed, so a new DatStatus value does too until it
// is added here.
Outcome FromStatus(DatStatus status) {
    if (status == DatStatus::Ok) return Outcome::Converted;
    if (status == DatStatus::WrongName) return Outcome::Skipped;
    if (status == DatStatus::Kept) return Outcome::Kept;
    return Outcome::Failed;
}

// A temporary file an interrupted write left behind: deleted, never read as
// a script (encrypting "x.lua.tmp" would write a junk "x.lua.dat").
Outcome RemoveLeftover(const std::string& path) {
    if (platform::DeleteFileA(path.c_str())) return Outcome::Skipped;
    LogDatError("cannot delete the leftover temporary file '" + path + "'");
    return Outcome::Failed;
}

// The match is anywhere in the path, not just at its end, so StripSource also considers
// "luaui/a.lua.bak".
bool Applies(int mode, const std::string& path) {
    return path.find(mode == 1 ? ".dat" : ".lua") != std::string::npos;
}

// Returns Failed, not Kept: in this code Kept comes only from the codec's status of that name.
Outcome Keep(const std::string& path, const std::string& why) {
    LogDatError("kept '" + path + "': " + why);
    return Outcome::Failed;
}

// Deletes a plain source once its encrypted twin is known to hold it.
Outcome StripSource(const std::string& path, const DatKey& key) {
    if (!Applies(0, path)) return Outcome::Skipped;
    const std::string twin = ConvertedName(path.c_str(), "dat");
    if (twin.empty()) return Keep(path, "the path is too long to name its encrypted twin");
    if (twin == path) return Outcome::Skipped;  // an encrypted file, not a source

    std::unique_ptr<char[]> source(new (std::nothrow) char[kWorkingLimit + 1]);
    std::unique_ptr<char[]> decoded(new (std::nothrow) char[kWorkingLimit]);
    if (source == nullptr || decoded == nullptr) return Keep(path, "out of memory");
    FILE* file = platform::OpenRegularFile(path.c_str(), "rb");
    if (file == nullptr) return Keep(path, "it cannot be opened");
    const size_t length = std::fread(source.get(), 1, kWorkingLimit + 1, file);
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed) return Keep(path, "it cannot be read");
    if (length > kWorkingLimit) return Keep(path, "larger than the 1 MiB working limit");

    const DecodeResult result = DecodeDatFile(twin.c_str(), key, decoded.get());
    if (result.status != DatStatus::Ok)
        return Keep(path, "its encrypted twin '" + twin + "': " + DescribeStatus(result.status));
    if (static_cast<size_t>(result.length) != length ||
        std::memcmp(source.get(), decoded.get(), length) != 0)
        return Keep(path, "its encrypted twin '" + twin + "' does not decrypt to the same text");
    if (!platform::DeleteFileA(path.c_str())) {
        LogDatError("cannot delete '" + path + "'");
        return Outcome::Failed;
    }
    return Outcome::Converted;
}

}  // namespace

ConvertResult ConvertScriptFoldersCounted(int mode, std::vector<ConvertedFile>* files) {
    // The whole list is built before any file is written, so outputs created by this run are not
    // visited in it.
    std::vector<std::string> paths;
    for (const char* folder : kFolders) {
        std::vector<std::string> files = base::ListFolderFiles(folder);
        paths.insert(paths.end(), files.begin(), files.end());
    }

    ConvertResult counts;
    DatKey key;
    std::string problem;
    const bool haveKey = ResolveDatKey(key, problem);
    if (!haveKey) LogDatError("cannot convert the script folders: " + problem);

    for (const std::string& path : paths) {
        Outcome outcome = Outcome::Skipped;
        // Tested before the key and the mode, so leftovers are removed even when no key could be
        // resolved.
        if (IsTemporaryName(path.c_str()))
            outcome = RemoveLeftover(path);
        else if (!haveKey)
            outcome = Applies(mode, path) ? Outcome::Failed : Outcome::Skipped;
        else if (mode == 1)
            outcome =
                FromStatus(DatToLuaFileWith(path.c_str(), key, ExistingOutput::KeepDifferent));
        else if (mode == 2)
            outcome = FromStatus(LuaToDatFileWith(path.c_str(), key));
        else
            outcome = StripSource(path, key);
        const char* what = "skipped";
        switch (outcome) {
            case Outcome::Converted:
                ++counts.converted;
                what = "converted";
                break;
            case Outcome::Skipped:
                ++counts.skipped;
                break;
            case Outcome::Failed:
                ++counts.failed;
                what = "failed";
                break;
            case Outcome::Kept:
                ++counts.kept;
                what = "kept";
                break;
        }
        // The outcome points to a string literal, so it stays valid after the call returns.
        if (files != nullptr) files->push_back({path, what});
    }
    return counts;
}

}  // namespace dat

// An exception ends the run midway; files already converted or deleted stay so.
void ConvertScriptFolders(int mode) {
    try {
        dat::ConvertScriptFoldersCounted(mode);
    } catch (const std::exception& e) {
        dat::LogDatError(std::string("script folder conversion stopped: ") + e.what());
    }
}
