// The engine's base services: timers, clocks, text and file helpers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/Portability.h"

// Millisecond interval timer, a plain copyable value of 32 bytes.
// Inactive after construction and after Clear; Startup makes it active.
// `startTime` is nonzero exactly while the timer is active (callers may read
// it directly); the real start tick lives in `startTick`.
class CMyTimer {
public:
    CMyTimer() = default;

    // Starts or restarts the timer with an interval in milliseconds.
    void Startup(uint32_t intervalMs);
    // True once the interval has passed since the last start; false while inactive.
    bool IsTimeOut() const;
    // As IsTimeOut; when true, the next interval starts now.
    bool ToNextTime();
    // Restarts the current interval from now (active timers only).
    void Update();
    // Makes the timer inactive.
    void Clear();
    bool IsActive() const { return startTime != 0; }
    uint32_t GetInterval() const { return interval; }
    // Milliseconds still to go (0 once timed out or while inactive).
    int32_t GetLeaveTime() const;
    // Milliseconds since the last start (0 while inactive).
    int32_t GetPassTime() const;

    uint32_t startTime = 0;  // nonzero exactly while active
    uint32_t interval = 0;
    uint32_t startTick = 0;  // the clock reading at the last start
    uint32_t reserved[5] = {};
};
static_assert(sizeof(CMyTimer) == 32);

// A string with printf-style formatting into a 4096-byte buffer.
class CMyString {
public:
    CMyString() = default;
    explicit CMyString(std::string s) : text(std::move(s)) {}
    // Replaces the text with the formatted output, cut to 4095 bytes.
    void Format(const char* fmt, ...) SB_PRINTF_FORMAT(2, 3);
    const char* c_str() const { return text.c_str(); }
    const std::string& str() const { return text; }
    void assign(std::string s) { text = std::move(s); }
    bool empty() const { return text.empty(); }

    std::string text;
};

namespace base {

// --- clocks -------------------------------------------------------------

// 32-bit millisecond clock; wraps like the real one.
uint32_t GetTimeMs();
// The game server's clock in seconds.
int64_t GetServerTime();
// The server time as broken-down calendar time; null when unknown.
const std::tm* GetServerDate();
// Local time text for log lines ("2025-03-07 12:00:01").
std::string GetTimeText();
// Server time text for the "svr_time" report field.
std::string GetServerTimeText();

// --- objects ------------------------------------------------------------

// Called immediately before the library deletes an object or frees a file
// buffer. Never destroys anything.
void NotifyDelete(const void* object);

// --- text -----------------------------------------------------------------

// Copies at most limit - 1 bytes and always terminates (limit > 0).
void SafeCopy(char* dst, const char* src, size_t limit);
// 0 when the texts are equal (byte for byte); null counts as the empty text.
int StrCompare(const char* a, const char* b);
// Splits at every separator; codePage names the text's encoding (65001 UTF-8).
std::vector<std::string> SplitText(const std::string& text, char separator, unsigned codePage);
// Leading decimal integer of the text (optional sign); 0 when there is none.
int TextToInt(const std::string& text);
// True when the text is usable: not null and valid UTF-8 without control characters.
bool IsTextUsable(const char* text);
// Bounded printf into buf (always terminated); returns the length written.
int FormatText(char* buf, size_t size, const char* fmt, ...) SB_PRINTF_FORMAT(3, 4);
int FormatTextV(char* buf, size_t size, const char* fmt, va_list args);
// True when a {}-style format text needs repair before use (printf-style
// "%d" placeholders from older text data).
bool CheckFormatText(const std::string& format);
// Rewrites printf-style placeholders ("%d", "%u", "%s", "%02d") into "{}".
void FixFormatText(std::string& format);
// A random integer in [low, high] (the bounds in either order).
int RandomBetween(int low, int high);

// --- files ----------------------------------------------------------------

// The client's root folder (no trailing separator).
std::string GetRootFolder();
// True when files are read from packed resources instead of loose files.
bool IsPackedResources();
// The text to put in front of a relative path to reach it.
std::string GetRootPrefix(const std::string& relativePath);

struct BaseFile;
// Null when the file cannot be opened. A reading mode opens regular files
// only: a FIFO, device or folder gives null at once.
BaseFile* FileOpen(const char* path, const char* mode);
size_t FileRead(void* buffer, size_t size, size_t count, BaseFile* file);
int FileSeek(BaseFile* file, long offset, int origin);
long FileTell(BaseFile* file);
void FileClose(BaseFile* file);
// True when the path can be opened for reading: a regular file only.
bool FileExists(const char* path);

// Paths of the files in a folder and its sub-folders, in name order, each as
// "folder/relative/name". Empty when the folder does not exist.
std::vector<std::string> ListFolderFiles(const char* folder);

// --- error reports --------------------------------------------------------

// A recoverable fault in the engine's own report channel.
void ReportError(const char* message, int line, const char* file, const char* extra);
// A caught exception or processor fault.
void ReportException(const char* what);

}  // namespace base
