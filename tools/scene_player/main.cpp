// scene-player: runs scene scripts headless on the simulated engine (with a
// storyboard of pictures if asked), checks script folders for syntax errors,
// converts them between plain and encrypted form and prints the scripting
// API for editors and linters.
//
//   scene-player run [options] SCRIPT
//   scene-player check [--game DIR] [--jobs N] [--json] [FOLDER...]
//   scene-player convert encrypt|decrypt|strip [--game DIR]
//   scene-player annotations [--luacheck]
//   scene-player test [--jobs N] [--timeout S] [--update] [--junit FILE] [--json] [DIR...]
//   scene-player help [VERB]
//   scene-player --version
//
// docs/scene-player.md describes the verbs, the timeline and the world file.
#include <CLI/CLI.hpp>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tools/scene_player/Annotations.h"
#include "tools/scene_player/CheckCommand.h"
#include "tools/scene_player/ChildProcess.h"
#include "tools/scene_player/Conventions.h"
#include "tools/scene_player/ConvertCommand.h"
#include "tools/scene_player/GameFolder.h"
#include "tools/scene_player/Inputs.h"
#include "tools/scene_player/RunCommand.h"
#include "tools/scene_player/TestCommand.h"

namespace {

using player::InputKind;

// CLI::Range compares, and every comparison with NaN is false: a "nan" would
// pass it. This check runs first and turns NaN away.
const CLI::Validator kNotNaN(
    [](std::string& text) -> std::string {
        // strtod reads a leading number and gives 0 for text without one, so "abc" is let through
        // here and left to the option's own conversion to refuse, while "nan" gives NaN and stops
        // here. In a CLI11 validator an empty string means accepted, and other text is the error
        // shown.
        const double value = std::strtod(text.c_str(), nullptr);
        return std::isnan(value) ? "Value " + text + " is not a number" : std::string();
    },
    "", "NOT_NAN");

// A repeatable option holding one value per use ("--click 0@100 --click 1@900").
CLI::Option* AddInputOption(CLI::App* app, const std::string& name,
                            std::vector<std::string>& values, const std::string& form,
                            const std::string& help) {
    // A CLI11 option bound to a vector would by default go on taking the words after it, so in
    // "--click 0@100 wedding.lua" the script name would end up as a second click. One value per
    // use and no extra arguments prevent that, and TakeAll keeps the values of repeated uses
    // instead of refusing them. No delimiter is set, so a comma inside a TEXT stays part of the
    // value.
    return app->add_option(name, values, help)
        ->type_name(form)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
}

// Parses the command line and runs its verb; `shownVerb` gets the name its
// messages start with ("scene-player run").
int RunVerb(int argc, char** argv, std::string& shownVerb) {
    CLI::App app{
        "Runs scene scripts headless on the simulated engine, checks script folders for syntax "
        "errors and converts them between plain and encrypted form."};
    app.name("scene-player");
    app.require_subcommand(1);
    app.set_version_flag("--version", "scene-player " SCENE_PLAYER_VERSION,
                         "Print the scene-player's version and exit");

    // ---- run ------------------------------------------------------------------
    player::RunOptions runOptions;
    std::map<InputKind, std::vector<std::string>> inputTexts;
    CLI::App* run = app.add_subcommand(
        "run", "Play a scene script frame by frame and print what it asks of the game.");
    run->add_option("SCRIPT", runOptions.script,
                    "Scene script as the client names it (wedding.lua), found in the game's "
                    "script/ folder as .lua or .dat")
        ->required();
    run->add_option("--game", runOptions.game,
                    "Game folder; it becomes the working folder (default: the current folder)")
        ->type_name("DIR");
    run->add_option("--world", runOptions.worldFile,
                    "World file (default: world.lua in the game folder, else a built-in world)")
        ->type_name("FILE");
    run->add_option("--frame-ms", runOptions.frameMs, "Virtual milliseconds per frame")
        ->default_val(33)
        ->check(CLI::Range(1u, 60000u));
    run->add_option("--seconds", runOptions.seconds, "Stop after this much virtual time")
        ->default_val(60)
        ->check(kNotNaN)
        ->check(CLI::Range(0.001, 4000000.0));
    CLI::Option* click = AddInputOption(run, "--click", inputTexts[InputKind::kClick], "SLOT@MS",
                                        "Click button SLOT at MS (OnClickLuaButton); repeatable");
    CLI::Option* key = AddInputOption(run, "--key", inputTexts[InputKind::kKey], "CODE@MS",
                                      "Release key CODE at MS (OnKeyUp with event value 1)");
    CLI::Option* plot =
        AddInputOption(run, "--plot", inputTexts[InputKind::kPlot], "KIND:TEXT@MS",
                       "Queue a plot start of KIND with TEXT at MS (AddPendingStart, no delay)");
    CLI::Option* call =
        AddInputOption(run, "--call", inputTexts[InputKind::kCall], "FUNC:TEXT@MS",
                       "Call global FUNC with TEXT in the script's scene at MS (RunScriptFunc)");
    CLI::Option* action = AddInputOption(run, "--action", inputTexts[InputKind::kAction], "TYPE@MS",
                                         "Tell the scenes the action type TYPE at MS "
                                         "(SetActionType)");
    // The client's side: re-basing the all-wait countdown, a client file.
    CLI::Option* allWait =
        AddInputOption(run, "--all-wait", inputTexts[InputKind::kAllWait], "VALUE:REF@MS",
                       "At MS, re-base the all-wait countdown of every running scene "
                       "(UpdateAllWait); turns the automatic re-basing off");
    std::string clientFile;
    run->add_option("--client", clientFile,
                    "Client file: a Lua file whose at(MS, function) calls play the client's and "
                    "the server's side (host.GetInt, host.RunScriptFunc2, ...)")
        ->type_name("FILE");
    // Two flags, so that the help shows the switch's true default.
    bool debugOn = false, debugOff = false;  // read through parse_order below
    CLI::Option* debugFlag =
        run->add_flag("--debug", debugOn,
                      "The host's debug switch, on by default: Lua errors are reported and fail "
                      "the run");
    CLI::Option* noDebugFlag =
        run->add_flag("--no-debug", debugOff,
                      "Turn the debug switch off and play as a release client, which reports no "
                      "Lua errors");
    run->add_flag("--strict", runOptions.strict,
                  "Warnings (\"??\" lines: a click on an empty slot, a key no scene heard, "
                  "something drawn outside the screen, ...) fail the run too");
    run->add_option("--budget", runOptions.instructionBudget,
                    "Instructions a scene may run between two waits, with the scenes it starts "
                    "and the coroutines it makes, before it fails with \"instruction budget "
                    "exceeded\" (default 100000000; 0: no limit)")
        ->type_name("N");
    run->add_option("--memory", runOptions.memoryLimitMiB,
                    "MiB the scripts' Lua state may take; a scene that asks for more fails with "
                    "\"not enough memory\" (default 1024; 0: no limit)")
        ->type_name("MIB")
        ->check(CLI::Range(0u, 1u << 20));
    run->add_option("--time-limit", runOptions.timeLimitMs,
                    "Milliseconds of real time a scene's run may take between two waits before "
                    "it fails with \"script ran too long\" (default 5000; 0: no limit)")
        ->type_name("MS");
    run->add_flag("--trusted", runOptions.trusted,
                  "Run the scripts without the sandbox (file and process access, the whole "
                  "debug library, bytecode): only for scripts of your own");
    run->add_flag("--draw", runOptions.draw, "Show drawing calls in the timeline too");
    run->add_option("--trace", runOptions.traceFile,
                    "Also write every engine call as one JSON object per line to FILE (-: to "
                    "standard output, and the timeline to standard error)")
        ->type_name("FILE");
    CLI::Option* storyboard =
        run->add_option("--storyboard", runOptions.storyboardDir,
                        "Also draw a storyboard into DIR: an SVG picture of the screen and the "
                        "map for picked frames, laid out in DIR/index.html")
            ->type_name("DIR");
    run->add_option("--every", runOptions.storyboardEveryMs,
                    "Storyboard: a picture every MS of virtual time, besides every frame on "
                    "which something new opened")
        ->type_name("MS")
        ->default_val(500)
        ->check(CLI::Range(1u, 3600000u))
        ->needs(storyboard);
    run->add_option("--max-pictures", runOptions.storyboardMaxPictures,
                    "Storyboard: write at most N pictures; a longer run is thinned, the pictures "
                    "kept only for the time first, and the page says so")
        ->type_name("N")
        ->default_val(runOptions.storyboardMaxPictures)
        ->check(CLI::Range(2u, 100000u))
        ->needs(storyboard);
    std::string runKeyFile;
    run->add_option("--dat-key-file", runKeyFile,
                    "Key settings for .dat scripts: the key on line 1, the IV in hex on line 2")
        ->type_name("FILE");

    // ---- check ------------------------------------------------------------------
    player::CheckOptions checkOptions;
    CLI::App* check = app.add_subcommand(
        "check",
        "Compile every .lua and .dat script below the folders without running them, and check "
        "their calls of the scripting API.");
    check->add_option("FOLDER", checkOptions.folders,
                      "Folders of the game to check (default: script UIScript UIscriptTask "
                      "luaui, those present)");
    check->add_option("--game", checkOptions.game, "Game folder (default: the current folder)")
        ->type_name("DIR");
    std::string checkKeyFile;
    check->add_option("--dat-key-file", checkKeyFile, "Key settings for .dat scripts")
        ->type_name("FILE");
    check->add_flag("--json", checkOptions.json,
                    "Print the findings as one JSON array (file, line, column, code, message)");
    check->add_flag("!--no-api", checkOptions.api,
                    "Only compile: no checks of method names, argument counts and globals");
    check
        ->add_option("--global", checkOptions.globals,
                     "A global the game client registers (known to the checks); repeatable")
        ->type_name("NAME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->delimiter(',');
    check
        ->add_option("-j,--jobs", checkOptions.jobs,
                     "Files checked at once (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));

    // ---- convert ----------------------------------------------------------------
    player::ConvertOptions convertOptions;
    CLI::App* convert = app.add_subcommand(
        "convert",
        "Encrypt, decrypt or strip the user-interface script folders (UIScript, UIscriptTask, "
        "luaui).");
    convert
        ->add_option("ACTION", convertOptions.action,
                     "encrypt: a .dat beside every .lua; decrypt: a .lua beside every .dat; "
                     "strip: delete each .lua whose .dat holds the same text")
        ->required()
        ->check(CLI::IsMember({"encrypt", "decrypt", "strip"}));
    convert->add_option("--game", convertOptions.game, "Game folder (default: the current folder)")
        ->type_name("DIR");
    std::string convertKeyFile;
    convert->add_option("--dat-key-file", convertKeyFile, "Key settings for .dat scripts")
        ->type_name("FILE");

    // ---- conventions shared by the verbs -------------------------------------------
    bool runQuiet = false, checkQuiet = false, convertQuiet = false;
    bool checkVerbose = false, convertVerbose = false;
    run->add_flag("-q,--quiet", runQuiet,
                  "Print only errors, warnings and the result line (the trace and the "
                  "storyboard still get everything)");
    check->add_flag("-q,--quiet", checkQuiet, "Print only the failures and the summary line");
    check->add_flag("-v,--verbose", checkVerbose, "Also name every file that compiled")
        ->excludes("--quiet");
    convert->add_flag("-q,--quiet", convertQuiet, "Print only errors and the summary line");
    convert
        ->add_flag("-v,--verbose", convertVerbose,
                   "Also name every file converted, skipped, failed or kept")
        ->excludes("--quiet");

    // ---- annotations ------------------------------------------------------------
    bool luacheckStd = false;
    CLI::App* annotations = app.add_subcommand(
        "annotations",
        "Print the editor annotations of the scripting API (a ---@meta file for the Lua "
        "language server), generated from the host's method tables.");
    annotations->add_flag("--luacheck", luacheckStd,
                          "Print the luacheck standard of the API instead");

    // ---- test -------------------------------------------------------------------
    player::TestOptions testOptions;
    CLI::App* test = app.add_subcommand(
        "test",
        "Run the case files (*.case.lua) below the folders as regression tests: each "
        "case's run against its approved golden file and its expectations.");
    test->add_option("DIR", testOptions.folders,
                     "Folders searched for case files, or case files (default: the current "
                     "folder)");
    test->add_option("-j,--jobs", testOptions.jobs, "Cases run at once (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    test->add_option("--timeout", testOptions.timeoutSeconds,
                     "Wall-clock seconds a case's run, or the reading of its case file, may take "
                     "before it is ended and fails (default 300; 0: no limit)")
        ->type_name("S")
        ->check(kNotNaN)
        ->check(CLI::Range(0.0, 1e6));
    test->add_flag("--update", testOptions.update,
                   "Approve this run: write each case's golden file from its output");
    test->add_option("--junit", testOptions.junitFile,
                     "Also write a JUnit XML report to FILE (-: standard output)")
        ->type_name("FILE");
    test->add_flag("--json", testOptions.json,
                   "Print a JSON report on standard output (the case lines go to standard error)");
    // The verb reads each case file in a child process of its own, through
    // these two; not for use by hand, so not in the help.
    std::string readCase;
    std::string readCaseShown;
    test->add_option("--read-case", readCase)->group("");
    test->add_option("--read-case-shown", readCaseShown)->group("");

    // ---- help -------------------------------------------------------------------
    std::string helpVerb;
    CLI::App* help = app.add_subcommand("help", "Print the help of the player or of one verb.");
    help->add_option("VERB", helpVerb, "The verb to explain (run, check, convert, ...)");

    std::string misspelt;
    if (!player::CheckNames(app, argc, argv, misspelt)) {
        fmt::print(stderr, "scene-player: {}\n", misspelt);
        return player::kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);  // prints the help or the message
        return code == 0 ? player::kExitOk : player::kExitUsage;
    }
    for (const CLI::App* verb : app.get_subcommands())
        shownVerb += " " + verb->get_name();

    if (help->parsed()) {
        // The formatter, not help(): that would explain the help verb itself.
        const CLI::App* about = helpVerb.empty() ? &app : app.get_subcommand(helpVerb);
        fmt::print("{}", app.get_formatter()->make_help(
                             about, helpVerb.empty() ? "scene-player" : "scene-player " + helpVerb,
                             CLI::AppFormatMode::Normal));
        return player::kExitOk;
    }
    if (run->parsed()) {
        // The inputs in command-line order, so that ties keep that order.
        std::map<const CLI::Option*, InputKind> kinds = {{click, InputKind::kClick},
                                                         {key, InputKind::kKey},
                                                         {plot, InputKind::kPlot},
                                                         {call, InputKind::kCall},
                                                         {action, InputKind::kAction}};
        kinds[allWait] = InputKind::kAllWait;
        std::map<InputKind, size_t> used;
        for (const CLI::Option* option : run->parse_order()) {
            auto found = kinds.find(option);
            if (found == kinds.end()) continue;
            const InputKind kind = found->second;
            const std::vector<std::string>& texts = inputTexts[kind];
            size_t& index = used[kind];
            if (index >= texts.size()) continue;
            player::ScriptedInput input;
            std::string error;
            if (!player::ParseInput(kind, texts[index++], input, error)) {
                fmt::print(stderr, "scene-player run: {}\n", error);
                return player::kExitUsage;
            }
            runOptions.inputs.push_back(std::move(input));
        }
        runOptions.worldShown = player::ShownFromStart(runOptions.worldFile);
        runOptions.gameShown = player::ShownFromStart(runOptions.game);
        runOptions.storyboardShown = player::ShownFromStart(runOptions.storyboardDir);
        runOptions.worldFile = player::AbsoluteFromStart(runOptions.worldFile);
        runOptions.quiet = runQuiet;
        for (const CLI::Option* option : run->parse_order()) {  // the last one counts
            if (option == debugFlag) runOptions.debug = true;
            if (option == noDebugFlag) runOptions.debug = false;
        }
        if (runOptions.storyboardDir == "-") {
            fmt::print(stderr,
                       "scene-player run: a storyboard is a folder of files; - cannot "
                       "stand for it\n");
            return player::kExitUsage;
        }
        if (!player::IsStandardOutput(runOptions.traceFile))
            runOptions.traceFile = player::AbsoluteFromStart(runOptions.traceFile);
        runOptions.storyboardDir = player::AbsoluteFromStart(runOptions.storyboardDir);
        runOptions.keyFile = player::AbsoluteFromStart(runKeyFile);
        runOptions.clientShown = clientFile;
        runOptions.clientFile = player::AbsoluteFromStart(clientFile);
        return player::RunScene(runOptions);
    }
    if (check->parsed()) {
        checkOptions.keyFile = player::AbsoluteFromStart(checkKeyFile);
        checkOptions.verbose = checkVerbose;
        return player::RunCheck(checkOptions);
    }
    if (annotations->parsed()) return player::RunAnnotations(luacheckStd);
    if (test->parsed()) {
        if (!readCase.empty()) return player::ReadCaseForTestVerb(readCase, readCaseShown);
        testOptions.program = player::SelfExecutable(argv[0]);
        return player::RunTests(testOptions);
    }
    convertOptions.keyFile = player::AbsoluteFromStart(convertKeyFile);
    convertOptions.verbose = convertVerbose;
    return player::RunConvert(convertOptions);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before anything is printed or opened. On POSIX systems a newly opened file gets the
    // lowest free descriptor, so if the program was started with standard output closed, a file
    // opened later could take its number and receive the printed text.
    player::TakeClosedStandardStreams();
#ifdef _WIN32
    // What it prints is the same bytes as on Linux: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    // Passed by reference, so the verb that RunVerb appends is still there when it throws. If it
    // throws before the verb is known, the message starts with the program name alone.
    std::string shownVerb = "scene-player";
    int status = player::kExitUsage;
    try {
        status = RunVerb(argc, argv, shownVerb);
    } catch (const std::exception& e) {
        // What the verbs do not catch themselves (a file system or output
        // error) ends the verb with a message, not with an abort.
        player::PrintToStderr(fmt::format("{}: {}\n", shownVerb, e.what()));
        // A failure of this kind shares its exit code with a wrong command line; the message on
        // standard error tells them apart.
        status = player::kExitUsage;
    }
    // Runs after a caught exception too. The exit code is what FinishOutput returns, not status
    // itself, so a return added earlier in main would bypass this last step.
    return player::FinishOutput(status, shownVerb);
}
