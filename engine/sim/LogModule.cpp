// The log module: every report becomes one journal entry "Report" with the
// event text and a record of the fields in order.
#include "engine/LogModule.h"

#include <string_view>

#include "engine/sim/Sim.h"

namespace logmod {

// Turns log reports of three to six fields into single journal entries. The ReportN functions pass
// the addresses of their fields to File, which converts them through FieldValue into one record
// and journals it. The handle holds no data that is used here; only whether it is null matters, as
// that decides the entry's target.
struct ReportHandle {
    int unused = 0;
};

ReportHandle* LogModule::GetReportHandle() {
    static ReportHandle handle;
    return &handle;
}

LogModule* GetLogModule() {
    static LogModule module;
    return &module;
}

namespace {

sim::Value FieldValue(const ReportField& f) {
    switch (f.kind) {
        case kFieldInt:
            return f.intValue;
        case kFieldSource:
            return sim::Value::Record({{"file", f.sourceFile}, {"line", f.sourceLine}});
        case kFieldText:
        // A kind not listed here is read as text.
        default:
            return f.textValue;
    }
}

void File(ReportHandle* handle, const char* event,
          std::initializer_list<const ReportField*> fields) {
    std::vector<sim::Field> record;
    // Keeps the argument order and any repeated key; looking up such a key later finds the first
    // one.
    for (const ReportField* f : fields)
        record.push_back({f->key, FieldValue(*f)});
    sim::Record("Report", handle ? "log" : "", {event, sim::Value::Record(std::move(record))});
}

}  // namespace

void Report3(ReportHandle* handle, const char* event, const ReportField& f1, const ReportField& f2,
             const ReportField& f3) {
    File(handle, event, {&f1, &f2, &f3});
}

void Report4(ReportHandle* handle, const char* event, const ReportField& f1, const ReportField& f2,
             const ReportField& f3, const ReportField& f4) {
    File(handle, event, {&f1, &f2, &f3, &f4});
}

void Report5(ReportHandle* handle, const char* event, const ReportField& f1, const ReportField& f2,
             const ReportField& f3, const ReportField& f4, const ReportField& f5) {
    File(handle, event, {&f1, &f2, &f3, &f4, &f5});
}

void Report6(ReportHandle* handle, const char* event, const ReportField& f1, const ReportField& f2,
             const ReportField& f3, const ReportField& f4, const ReportField& f5,
             const ReportField& f6) {
    File(handle, event, {&f1, &f2, &f3, &f4, &f5, &f6});
}

// Keeps the last parts components of a path by stepping back over separators of either kind. For
// "a/b/c.cpp" and 2, the separators at 3 and then 1 are found, giving "b/c.cpp". A path with too
// few separators, or parts of 0 or less, returns the whole path; null gives "".
std::string ShortFileName(const char* file, int parts) {
    if (!file) return "";
    std::string_view path(file);
    if (parts <= 0) return std::string(path);
    size_t start = path.size();
    for (int n = 0; n < parts; ++n) {
        // Searching from start - 1 skips the separator found last; at 0 the subtraction would wrap
        // around.
        const size_t at = path.find_last_of("/\\", start == 0 ? 0 : start - 1);
        // The start test stops a leading separator from being counted twice: "/a" with 2 returns
        // "/a".
        if (at == std::string_view::npos || start == 0) return std::string(path);
        start = at;
    }
    return std::string(path.substr(start + 1));
}

}  // namespace logmod
