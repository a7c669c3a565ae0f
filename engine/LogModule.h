// The engine's log module: structured error reports.
#pragma once

#include <cstdint>
#include <string>

namespace logmod {

enum ReportFieldKind : int32_t {
    kFieldInt = 6,
    kFieldText = 14,
    kFieldSource = 16,
};

// One field of a report: key, kind, and the value that matches the kind.
struct ReportField {
    std::string key;
    int32_t kind = kFieldText;
    int32_t intValue = 0;    // kFieldInt
    std::string textValue;   // kFieldText
    std::string sourceFile;  // kFieldSource
    int32_t sourceLine = 0;  // kFieldSource
};

struct ReportHandle;

class LogModule {
public:
    // The handle every report is filed under; never null.
    ReportHandle* GetReportHandle();
};

// The log module object: never null once the client has started.
LogModule* GetLogModule();

// One report operation per field count. The module decides what becomes of
// the report; the caller looks at no result.
void Report3(ReportHandle* handle, const char* event, const ReportField& f1, const ReportField& f2,
             const ReportField& f3);
void Report4(ReportHandle* handle, const char* event, const ReportField& f1, const ReportField& f2,
             const ReportField& f3, const ReportField& f4);
void Report5(ReportHandle* handle, const char* event, const ReportField& f1, const ReportField& f2,
             const ReportField& f3, const ReportField& f4, const ReportField& f5);
void Report6(ReportHandle* handle, const char* event, const ReportField& f1, const ReportField& f2,
             const ReportField& f3, const ReportField& f4, const ReportField& f5,
             const ReportField& f6);

// The source file name shortened to its last `parts` path components.
std::string ShortFileName(const char* file, int parts);

}  // namespace logmod
