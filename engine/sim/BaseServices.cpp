// The engine's base services: timers, clocks, text and file helpers, reports.
#include "engine/BaseServices.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/Platform.h"
#include "engine/sim/Internal.h"
#include "engine/sim/Sim.h"

// --- CMyTimer ------------------------------------------------------------
// startTime is the activity marker the library reads; when the clock reads 0
// at a start it cannot hold the start itself, so the true start is always
// kept in startTick and startTime only has to be nonzero.

namespace {
constexpr uint32_t kActiveMarker = 1;

// Unsigned subtraction stays right when the 32-bit clock wraps: a start at 0xFFFFFFF0 read at 0x10
// gives 0x20, so 32 ms.
uint32_t Elapsed(const CMyTimer& t) {
    return base::GetTimeMs() - t.startTick;
}
}  // namespace

// Reads the clock once so that both start fields come from the same moment. The interval is kept
// for ToNextTime and Update, which restart with it.
void CMyTimer::Startup(uint32_t intervalMs) {
    const uint32_t now = base::GetTimeMs();
    interval = intervalMs;
    startTick = now;
    startTime = now != 0 ? now : kActiveMarker;
}

// Stays true until the timer is restarted or cleared. An interval of 0 is over at once; a stopped
// timer never times out.
bool CMyTimer::IsTimeOut() const {
    return IsActive() && Elapsed(*this) >= interval;
}

// Restarts from the current time, not from the moment the interval ended, so missed periods are
// not made up: with interval 100 started at 0 and first polled at 250, it returns true once and is
// next due at 350.
bool CMyTimer::ToNextTime() {
    if (!IsTimeOut()) return false;
    Startup(interval);
    return true;
}

void CMyTimer::Update() {
    if (IsActive()) Startup(interval);
}

void CMyTimer::Clear() {
    startTime = 0;
    startTick = 0;
}

// 0 means either stopped or timed out; IsTimeOut tells the two apart. The comparison comes before
// the subtraction because interval - elapsed would wrap to a huge value once the time is over.
int32_t CMyTimer::GetLeaveTime() const {
    if (!IsActive()) return 0;
    const uint32_t elapsed = Elapsed(*this);
    return elapsed >= interval ? 0 : static_cast<int32_t>(interval - elapsed);
}

// Keeps counting past the interval, unlike GetLeaveTime, which stops at 0.
int32_t CMyTimer::GetPassTime() const {
    if (!IsActive()) return 0;
    return static_cast<int32_t>(Elapsed(*this));
}

// --- CMyString -----------------------------------------------------------

void CMyString::Format(const char* fmt, ...) {
    // Longer results are cut to 4095 characters. Formatting goes to this buffer first and the
    // member is assigned last, so an argument may point into the old text.
    char buf[4096];
    va_list args;
    va_start(args, fmt);
    base::FormatTextV(buf, sizeof buf, fmt, args);
    va_end(args);
    text = buf;
}

namespace base {

// --- clocks --------------------------------------------------------------

uint32_t GetTimeMs() {
    return sim::NowMs();
}

// Whole seconds: the division drops the rest, so 2999 ms after a base of 1000 gives 1002.
int64_t GetServerTime() {
    return sim::detail::Shared().serverTimeBase + sim::NowMs() / 1000;
}

// The result points to one static record that the next call overwrites, and that is zeroed when
// the conversion fails. Callers copy what they want to keep and must not free it.
const std::tm* GetServerDate() {
    static std::tm date;
    if (sim::ShouldFail("GetServerDate")) return nullptr;
    const std::time_t t = static_cast<std::time_t>(GetServerTime());
    if (!platform::UtcTime(t, &date)) return nullptr;
    return &date;
}

namespace {
std::string FormatTm(const std::tm& tm) {
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}
}  // namespace

// On the manual clock the log time follows the server clock, so that runs on
// virtual time write the same texts every time; otherwise it is local time.
std::string GetTimeText() {
    std::tm tm{};
    if (sim::IsManualClock()) {
        platform::UtcTime(static_cast<std::time_t>(GetServerTime()), &tm);
    } else {
        tm = platform::LocalTimeNow();
    }
    return FormatTm(tm);
}

// When the time cannot be converted, the fields stay zero and the text shows year 1900, month 01
// and day 00 instead of being empty.
std::string GetServerTimeText() {
    std::tm tm{};
    platform::UtcTime(static_cast<std::time_t>(GetServerTime()), &tm);
    return FormatTm(tm);
}

// --- objects -------------------------------------------------------------

// The journal names the object instead of printing its address, which
// changes from run to run: an engine object by its own journal name
// ("effect#13"), any other by its place among the unnamed ones announced
// since the reset ("object#4").
void NotifyDelete(const void* object) {
    // The list entry below copies the name and the journal record then takes it by move, so the
    // two must stay in this order.
    std::string name = ::sim::detail::NameForDelete(object);
    ::sim::detail::Shared().notifiedDeletes.emplace_back(object, name);
    ::sim::Record("NotifyDelete", std::move(name), {});
}

// --- text ----------------------------------------------------------------

void SafeCopy(char* dst, const char* src, size_t limit) {
    // The limit counts the terminator: with limit 4, "abcdef" is stored as "abc". A null source
    // stores an empty string, and the result is terminated whenever anything is written.
    if (!dst || limit == 0) return;
    if (!src) src = "";
    size_t n = 0;
    while (n + 1 < limit && src[n] != '\0') {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
}

// Null compares equal to the empty string and so sorts before any other text.
int StrCompare(const char* a, const char* b) {
    return std::strcmp(a ? a : "", b ? b : "");
}

// Empty parts are kept: "a,,b" gives "a", "", "b", and an empty text gives one empty part, so the
// result is never empty. The last parameter has no influence.
std::vector<std::string> SplitText(const std::string& text, char separator, unsigned) {
    // A separator byte never occurs inside a multi-byte UTF-8 sequence (all
    // of whose bytes are >= 0x80), so a byte split is right for code page
    // 65001 and for single-byte code pages alike.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Reads blanks, one optional sign and digits, and stops at the first other character: " -12ab"
// gives -12, and a text without digits gives 0. Values out of range become the nearest int limit.
int TextToInt(const std::string& text) {
    size_t n = 0;
    while (n < text.size() && (text[n] == ' ' || text[n] == '\t'))
        ++n;
    bool negative = false;
    if (n < text.size() && (text[n] == '+' || text[n] == '-')) {
        negative = text[n] == '-';
        ++n;
    }
    int64_t value = 0;
    for (; n < text.size() && text[n] >= '0' && text[n] <= '9'; ++n) {
        value = value * 10 + (text[n] - '0');
        // The cap lies beyond both int limits, so the final clamp still picks the right one.
        // Without it a long run of digits would overflow the 64-bit value, which is undefined for
        // signed types.
        if (value > int64_t{1} << 32) value = int64_t{1} << 32;  // saturate below
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Accepts well-formed UTF-8 whose only control characters are tab, line feed and carriage return.
// An empty text passes, null does not.
bool IsTextUsable(const char* text) {
    if (!text) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char c = *p;
        if (c < 0x20 || c == 0x7F) {
            if (c != '\t' && c != '\n' && c != '\r') return false;
            ++p;
            continue;
        }
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        uint32_t cp;
        // The high bits of the lead byte tell how many continuation bytes follow, the low bits
        // start the code point: 0xE4 means two more bytes and a start value of 4.
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            // A continuation byte without a lead byte, or a byte from 0xF8 up, cannot start a
            // character.
            return false;
        }
        ++p;
        for (int k = 0; k < extra; ++k, ++p) {
            // The terminating zero fails this test too, so a sequence cut off at the end of the
            // text stops here and nothing past the terminator is read.
            if ((*p & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        // Indexed by the number of continuation bytes: the smallest code point that needs that
        // length. 0xC0 0xAF decodes to 0x2F, below 0x80, and is refused as overlong; 0xE4 0xB8
        // 0xAD gives 0x4E2D and passes. Surrogates are refused as well.
        const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

int FormatText(char* buf, size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = FormatTextV(buf, size, fmt, args);
    va_end(args);
    return n;
}

// Returns the number of characters stored, not the length the full text would have had: ten
// characters into a buffer of 8 give 7.
int FormatTextV(char* buf, size_t size, const char* fmt, va_list args) {
    if (!buf || size == 0) return 0;
    if (!fmt) {
        buf[0] = '\0';
        return 0;
    }
    const int n = std::vsnprintf(buf, size, fmt, args);
    // After a formatting error the buffer's contents cannot be relied on, so it is made an empty
    // string.
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

namespace {
// Length of a printf-style placeholder starting at format[at] ('%'), or 0.
size_t PlaceholderLength(const std::string& format, size_t at) {
    // Walks the parts in printf order: flags, width, precision, length modifier, conversion
    // letter. "%-5.2lf" gives 7. A '*' as width or precision is not recognised and gives 0.
    size_t n = at + 1;
    while (n < format.size() && std::strchr("-+ #0", format[n]))
        ++n;
    while (n < format.size() && format[n] >= '0' && format[n] <= '9')
        ++n;
    if (n < format.size() && format[n] == '.') {
        ++n;
        while (n < format.size() && format[n] >= '0' && format[n] <= '9')
            ++n;
    }
    while (n < format.size() && std::strchr("hlLqjzt", format[n]))
        ++n;
    if (n < format.size() && std::strchr("diouxXsScCfFeEgGp", format[n])) return n + 1 - at;
    return 0;
}
}  // namespace

// True as soon as one placeholder is found. "%%" is skipped as a pair, so that its second '%' is
// not taken for a start: "100%%d" gives false.
bool CheckFormatText(const std::string& format) {
    for (size_t n = 0; n < format.size(); ++n) {
        if (format[n] != '%') continue;
        if (n + 1 < format.size() && format[n + 1] == '%') {
            ++n;
            continue;
        }
        if (PlaceholderLength(format, n) != 0) return true;
    }
    return false;
}

// Rewrites printf placeholders as "{}" and "%%" as a single '%'; flags, width and precision are
// dropped. "%5d/%% %s" becomes "{}/% {}". A '%' that starts no placeholder is copied as it is.
void FixFormatText(std::string& format) {
    std::string out;
    out.reserve(format.size());
    for (size_t n = 0; n < format.size();) {
        if (format[n] == '%') {
            if (n + 1 < format.size() && format[n + 1] == '%') {
                out += '%';
                n += 2;
                continue;
            }
            const size_t len = PlaceholderLength(format, n);
            if (len != 0) {
                out += "{}";
                n += len;
                continue;
            }
        }
        out += format[n++];
    }
    format = std::move(out);
}

int RandomBetween(int low, int high) {
    sim::detail::SharedData& d = sim::detail::Shared();
    // A preset answer is returned as it stands, without a check against the range, and draws
    // nothing from the generator.
    if (d.randomAnswer) return *d.randomAnswer;
    // The distribution requires low <= high; both ends can be drawn.
    if (low > high) std::swap(low, high);
    std::uniform_int_distribution<int> dist(low, high);
    return dist(d.rng);
}

// --- files ---------------------------------------------------------------

struct BaseFile {
    // Owned by the handle; FileClose closes it and then deletes the handle.
    FILE* fp = nullptr;
};

namespace {
// The client writes Windows separators; the simulation runs on POSIX paths.
std::string LocalPath(const char* path) {
    std::string p = path ? path : "";
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}
}  // namespace

std::string GetRootFolder() {
    return sim::detail::Shared().rootFolder;
}

bool IsPackedResources() {
    return sim::detail::Shared().packed;
}

// The result can be put directly before a relative path: a root of "data" gives "data/", while
// packed resources, an empty root and "." give nothing.
std::string GetRootPrefix(const std::string&) {
    const sim::detail::SharedData& d = sim::detail::Shared();
    if (d.packed || d.rootFolder.empty() || d.rootFolder == ".") return "";
    return d.rootFolder + "/";
}

BaseFile* FileOpen(const char* path, const char* mode) {
    // Recorded before any check, so that failed attempts appear in the journal too.
    sim::Record("FileOpen", "", {path, mode});
    if (!path || !mode || sim::ShouldFail("FileOpen")) return nullptr;
    // Reading opens regular files only: a FIFO named like a script would
    // block the open until some writer appeared.
    const std::string local = LocalPath(path);
    // Other modes may have to create the file, which OpenRegularFile does not do, so they go to
    // fopen.
    FILE* fp = mode[0] == 'r' ? platform::OpenRegularFile(local.c_str(), mode)
                              : std::fopen(local.c_str(), mode);
    if (!fp) return nullptr;
    return new BaseFile{fp};
}

// Counts whole elements, not bytes. 0 can mean a null argument, the end of the file or an error.
size_t FileRead(void* buffer, size_t size, size_t count, BaseFile* file) {
    if (!file || !buffer) return 0;
    return std::fread(buffer, size, count, file->fp);
}

int FileSeek(BaseFile* file, long offset, int origin) {
    if (!file) return -1;
    return std::fseek(file->fp, offset, origin);
}

long FileTell(BaseFile* file) {
    if (!file) return -1;
    return std::ftell(file->fp);
}

void FileClose(BaseFile* file) {
    if (!file) return;
    std::fclose(file->fp);
    delete file;
}

// Tests by opening, so a file that exists but cannot be read counts as missing, as does a folder.
bool FileExists(const char* path) {
    if (!path) return false;
    FILE* fp = platform::OpenRegularFile(LocalPath(path).c_str(), "rb");
    if (!fp) return false;
    std::fclose(fp);
    return true;
}

// Lists regular files at every depth. Each entry starts with the folder as given, with forward
// slashes and no trailing one: "a\b\" holding c/d.txt gives "a/b/c/d.txt".
std::vector<std::string> ListFolderFiles(const char* folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    if (!folder) return files;
    std::string root = LocalPath(folder);
    // Keeps the last character, so that "/" stays the root folder instead of becoming empty.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return files;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    // An error while stepping ends the walk without an exception; the files found until then are
    // still returned.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A separate error code, so that one entry that cannot be examined is skipped and does not
        // end the loop.
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc)) continue;
        const fs::path rel = it->path().lexically_relative(root);
        files.push_back(root + "/" + rel.generic_string());
    }
    // The file system gives entries in no fixed order; sorting makes the result the same on every
    // run.
    std::sort(files.begin(), files.end());
    return files;
}

// --- error reports -------------------------------------------------------

void ReportError(const char* message, int line, const char* file, const char* extra) {
    sim::Record("ReportError", "", {message, line, file, extra});
}

void ReportException(const char* what) {
    sim::Record("ReportException", "", {what});
}

}  // namespace base
