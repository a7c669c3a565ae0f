#include "script_files/ScriptSource.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "binding/ProtectedCall.h"
#include "engine/BaseServices.h"
#include "script_files/DatCodec.h"
#include "script_files/DatKeySettings.h"

namespace script_source {

namespace {

constexpr long kMaxScriptSize = 16L * 1024 * 1024;  // a larger file is refused

// A ".dat" script by its file name: ".dat" anywhere in the last component
// ("x.dat", the twin "x.dat.bak" of "x.lua.bak"), never in the folders on
// the way, so a game under "my.data/" still reads its plain scripts.
bool IsDatPath(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.find(".dat", name) != std::string::npos;
}

// Reads a plain file whole through the base services. announceBuffer tells
// the base services before the read buffer is freed.
bool ReadPlainFile(const std::string& path, std::string& source, std::string& error,
                   bool announceBuffer) {
    base::BaseFile* file = base::FileOpen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open " + path;
        return false;
    }
    long size = -1;
    if (base::FileSeek(file, 0, SEEK_END) == 0) size = base::FileTell(file);
    if (size < 0 || base::FileSeek(file, 0, SEEK_SET) != 0) {
        base::FileClose(file);
        error = "cannot read " + path;
        return false;
    }
    if (size > kMaxScriptSize) {
        base::FileClose(file);
        error = "cannot read " + path + ": file too large";
        return false;
    }
    char* buffer = new (std::nothrow) char[static_cast<size_t>(size) + 1];
    if (buffer == nullptr) {
        base::FileClose(file);
        error = "cannot read " + path + ": not enough memory";
        return false;
    }
    size_t read = base::FileRead(buffer, 1, static_cast<size_t>(size), file);
    base::FileClose(file);
    bool ok = read == static_cast<size_t>(size);
    if (ok) {
        source.assign(buffer, read);
    } else {
        error = "cannot read " + path;
    }
    if (announceBuffer) base::NotifyDelete(buffer);
    delete[] buffer;
    return ok;
}

// ---- the one place ".dat" content is decoded -----------------------------------
// A damaged file, a wrong signature or missing key settings count as
// unreadable and never pass for an empty script; the signature alone is the
// encoding of the empty text and runs as an empty chunk.
bool ReadDatFile(const std::string& path, std::string& source, std::string& error,
                 bool announceBuffer) {
    if (!base::FileExists(path.c_str())) {
        error = "cannot open " + path;
        return false;
    }
    int32_t length = 0;
    bool decoded = false;
    std::unique_ptr<char[]> plain = DecryptDatText(path.c_str(), length, &decoded);
    bool ok = plain != nullptr && decoded;
    if (ok) {
        source.assign(plain.get(), static_cast<size_t>(length));
    } else {
        error = "cannot decrypt " + path;
    }
    if (announceBuffer && plain != nullptr) base::NotifyDelete(plain.get());
    return ok;
}

// The text of a script file: the file's bytes, or for a path containing
// ".dat" anywhere the decryption of the file.
bool ReadScriptSource(const std::string& path, std::string& source, std::string& error,
                      bool announceBuffers) {
    if (IsDatPath(path)) return ReadDatFile(path, source, error, announceBuffers);
    return ReadPlainFile(path, source, error, announceBuffers);
}

}  // namespace

std::string DatName(const std::string& name) {
    std::string result = name;
    size_t at = result.find(".lua");
    if (at != std::string::npos) result.replace(at, 4, ".dat");
    return result;
}

int LoadScriptFile(lua_State* L, const std::string& path, bool announceBuffers) {
    return LoadScriptFile(L, path, announceBuffers, path);
}

int LoadScriptFile(lua_State* L, const std::string& path, bool announceBuffers,
                   const std::string& shownPath) {
    lua_checkstack(L, 2);
    // Before any script can run, the key settings leave the environment,
    // where os.getenv would read them.
    dat::TakeDatKeyEnvironment();
    std::string source;
    std::string error;
    // The messages are pushed protected: L may be a thread nobody is running
    // (the suspended main line, loading for a side coroutine's include).
    if (!ReadScriptSource(path, source, error, announceBuffers)) {
        protected_call::PushText(L, error.data(), error.size());
        return LUA_ERRFILE;
    }
    // As the Lua file loader does: a first line starting with '#' is skipped
    // (its newline kept, so line numbers stay right).
    size_t start = 0;
    size_t body = 0;  // where the file loader would look for the bytecode mark
    if (!source.empty() && source[0] == '#') {
        start = source.find('\n');
        if (start == std::string::npos) start = source.size();
        body = start + 1;
    }
    if (body < source.size() && source[body] == LUA_SIGNATURE[0]) {
        const std::string refused = shownPath + ": precompiled chunks are refused";
        protected_call::PushText(L, refused.data(), refused.size());
        return LUA_ERRSYNTAX;
    }
    std::string chunkName = "@" + shownPath;
    return luaL_loadbuffer(L, source.data() + start, source.size() - start, chunkName.c_str());
}

}  // namespace script_source
