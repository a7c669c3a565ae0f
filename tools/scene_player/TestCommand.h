// The test verb: runs the case files below some folders as regression tests.
// Each case file is read, and each case runs, in a child process of its own
// (this executable's reading mode, then its run verb), several at once; its
// timeline or trace is compared with the approved golden file beside the
// case, and its exit status and output with the case's expectations.
// docs/scene-player.md ("test") describes it.
#pragma once

#include <string>
#include <vector>

namespace player {

struct TestOptions {
    std::vector<std::string> folders;  // folders or case files; empty: the current folder
    unsigned jobs = 0;                 // cases run at once; 0: one per core
    bool update = false;               // write the golden files from this run
    std::string junitFile;             // a JUnit XML report to write ("-": standard output)
    bool json = false;                 // a JSON report on standard output
    double timeoutSeconds = 300;       // wall-clock time a run may take; 0: no limit
    std::string program;               // this executable, to run each case with
};

// Exit status: 0 when every case passed, 1 when a case failed or its file
// could not be read, 2 for bad usage (a folder that does not exist, no case
// file found, a report that cannot be written).
int RunTests(const TestOptions& options);

// The verb's reading of one case file, run by RunTests in a child process
// of its own: the case, serialised (SerializedCase), on standard output and
// exit status 0, or the error, which names the case file, and status 1.
int ReadCaseForTestVerb(const std::string& file, const std::string& shown);

}  // namespace player
