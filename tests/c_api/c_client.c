/* A client written in C: drives the host through the C interface only,
   against the simulated engine, as a client built with another compiler
   would. It writes a small game folder into its working folder, opens the
   host, runs a scene for a few frames, calls its functions, reads and sets
   globals, sees a script error through the error callback and closes the
   host. Every mismatch is printed; the exit status is the number of them
   (0: all held). */
#include <stdio.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
#include <direct.h>
#define MAKE_FOLDER(path) _mkdir(path)
#else
#include <sys/stat.h>
#define MAKE_FOLDER(path) mkdir(path, 0755)
#endif

#include "script_host/ScriptBridgeC.h"

/* Checks the C89 form of the header in a file of its own. */
int c89_header_status_count(void);

static int failures = 0;

#define CHECK(condition)                                                          \
    do {                                                                          \
        if (!(condition)) {                                                       \
            fprintf(stderr, "c_client.c:%d: failed: %s\n", __LINE__, #condition); \
            ++failures;                                                           \
        }                                                                         \
    } while (0)

#define CHECK_STATUS(call, expected)                                                \
    do {                                                                            \
        int status_ = (call);                                                       \
        if (status_ != (expected)) {                                                \
            fprintf(stderr, "c_client.c:%d: %s gave %s, not %s\n", __LINE__, #call, \
                    sb_status_text(status_), sb_status_text(expected));             \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

/* The scene. Line 10 raises. */
static const char* const kScene =
    "frames = 0\n"
    "label = 'a text of twenty-six bytes'\n"
    "function Greet(text)\n"
    "  greeting = 'hello ' .. text\n"
    "end\n"
    "function Add(a, b)\n"
    "  sum = a + b\n"
    "end\n"
    "function Fails(text)\n"
    "  error('failed on purpose: ' .. text)\n"
    "end\n"
    "while true do\n"
    "  frames = frames + 1\n"
    "  GetScene():WaitMilSec(1)\n"
    "end\n";

/* What the error callback saw: the count, and a copy of the last record. */
struct seen_errors {
    int count;
    char file[64];
    int line;
    char message[256];
    char traceback[1024];
    int status;
};

static void copy_text(char* to, size_t size, const char* from) {
    strncpy(to, from != NULL ? from : "(null)", size - 1);
    to[size - 1] = '\0';
}

static void record_error(void* user_data, const sb_script_error* error) {
    struct seen_errors* seen = (struct seen_errors*)user_data;
    ++seen->count;
    copy_text(seen->file, sizeof seen->file, error->file);
    seen->line = error->line;
    copy_text(seen->message, sizeof seen->message, error->message);
    copy_text(seen->traceback, sizeof seen->traceback, error->traceback);
    seen->status = error->status;
}

static int write_game_folder(void) {
    FILE* file;
    MAKE_FOLDER("script");
    file = fopen("script/c_scene.lua", "wb");
    if (file == NULL) return 0;
    fputs(kScene, file);
    return fclose(file) == 0;
}

/* Runs frames until the scene has counted `wanted` of them, for at most
   about five seconds of the process's time (the clock is the real one). */
static int run_frames(sb_host* host, int wanted) {
    const clock_t end = clock() + 5 * CLOCKS_PER_SEC;
    int frames = 0;
    while (frames < wanted && clock() < end) {
        if (sb_host_update(host) != SB_OK) return -1;
        if (sb_get_int(host, "frames", &frames) != SB_OK) return -1;
    }
    return frames;
}

struct call_case {
    const char* function;
    const char* text;
    int result;     /* sb_call_result */
    int new_errors; /* errors the callback sees from it */
};

static void check_calls(sb_host* host, struct seen_errors* seen) {
    static const struct call_case cases[] = {
        {"Greet", "world", SB_CALL_CALLED, 0},
        {"NoSuchFunction", "x", SB_CALL_NO_SUCH_FUNCTION, 0},
        {"Fails", "now", SB_CALL_RAISED, 1},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int result = 0;
        const int before = seen->count;
        CHECK_STATUS(
            sb_run_script_func(host, "c_scene.lua", cases[i].function, cases[i].text, 0, &result),
            SB_OK);
        if (result != cases[i].result || seen->count - before != cases[i].new_errors) {
            fprintf(stderr, "call of %s: result %d, %d errors seen; expected %d, %d\n",
                    cases[i].function, result, seen->count - before, cases[i].result,
                    cases[i].new_errors);
            ++failures;
        }
    }
    /* The raising call's error, with its file and line. */
    CHECK(strcmp(seen->file, "c_scene.lua") == 0);
    CHECK(seen->line == 10);
    CHECK(strstr(seen->message, "failed on purpose: now") != NULL);
    CHECK(strncmp(seen->traceback, "stack traceback:", 16) == 0);
    CHECK(seen->status == SB_LUA_ERRRUN);
    {
        int result = 0, sum = 0;
        CHECK_STATUS(sb_run_script_func2(host, "c_scene.lua", "Add", 40, 2, 0, &result), SB_OK);
        CHECK(result == SB_CALL_CALLED);
        CHECK_STATUS(sb_get_int(host, "sum", &sum), SB_OK);
        CHECK(sum == 42);
    }
}

/* The buffer protocol: too small, then the size the length asks for. */
static void check_strings(sb_host* host) {
    char small[4];
    char big[64];
    size_t length = 0;
    CHECK_STATUS(sb_get_str(host, "greeting", NULL, 0, &length), SB_ERR_BUFFER_TOO_SMALL);
    CHECK(length == strlen("hello world"));
    CHECK_STATUS(sb_get_str(host, "greeting", small, sizeof small, &length),
                 SB_ERR_BUFFER_TOO_SMALL);
    CHECK(strcmp(small, "hel") == 0);
    CHECK(length < sizeof big);
    if (length < sizeof big) {
        CHECK_STATUS(sb_get_str(host, "greeting", big, length + 1, &length), SB_OK);
        CHECK(strcmp(big, "hello world") == 0);
    }
    CHECK_STATUS(sb_get_str(host, "label", big, sizeof big, &length), SB_OK);
    CHECK(length == 26 && strcmp(big, "a text of twenty-six bytes") == 0);
}

static void check_globals_and_settings(sb_host* host) {
    int value = 0, enabled = -1;
    unsigned int unsigned_value = 0, count = 0, milliseconds = 0;
    size_t bytes = 0;
    CHECK_STATUS(sb_set_global_int(host, "fromC", -5), SB_OK);
    CHECK_STATUS(sb_get_int(host, "fromC", &value), SB_OK);
    CHECK(value == -5);
    CHECK_STATUS(sb_get_uint(host, "fromC", &unsigned_value), SB_OK);
    CHECK(unsigned_value == 4294967291u);

    CHECK_STATUS(sb_set_debug(host, 1), SB_OK);
    CHECK_STATUS(sb_get_debug(host, &enabled), SB_OK);
    CHECK(enabled == 1);
    CHECK_STATUS(sb_set_debug(host, 0), SB_OK);
    CHECK_STATUS(sb_get_debug(host, &enabled), SB_OK);
    CHECK(enabled == 0);
    CHECK_STATUS(sb_set_instruction_budget(host, 250000u), SB_OK);
    CHECK_STATUS(sb_get_instruction_budget(host, &count), SB_OK);
    CHECK(count == 250000u);
    CHECK_STATUS(sb_set_time_limit(host, 3000u), SB_OK);
    CHECK_STATUS(sb_get_time_limit(host, &milliseconds), SB_OK);
    CHECK(milliseconds == 3000u);
    CHECK_STATUS(sb_set_memory_limit(host, (size_t)64 << 20), SB_OK);
    CHECK_STATUS(sb_get_memory_limit(host, &bytes), SB_OK);
    CHECK(bytes == (size_t)64 << 20);
}

int main(void) {
    sb_host* host = NULL;
    sb_host* second = NULL;
    struct seen_errors seen;
    int running = -1;
    memset(&seen, 0, sizeof seen);

    CHECK(c89_header_status_count() == 8);
    CHECK(strcmp(sb_version(), SB_EXPECTED_VERSION) == 0);
    if (!write_game_folder()) {
        fprintf(stderr, "cannot write script/c_scene.lua in the working folder\n");
        return 1;
    }

    CHECK_STATUS(sb_host_open(NULL), SB_ERR_NULL_ARGUMENT);
    CHECK_STATUS(sb_host_update((sb_host*)&seen), SB_ERR_INVALID_HANDLE);
    CHECK_STATUS(sb_host_open(&host), SB_OK);
    if (host == NULL) return failures + 1;
    CHECK_STATUS(sb_host_open(&second), SB_ERR_ALREADY_OPEN);
    CHECK(second == NULL);
    CHECK_STATUS(sb_set_error_callback(host, &record_error, &seen), SB_OK);

    CHECK_STATUS(sb_run_script(host, "no_such_scene.lua", 0, 0), SB_ERR_FAILED);
    CHECK_STATUS(sb_run_script(host, "c_scene.lua", 0, 0), SB_OK);
    CHECK_STATUS(sb_is_scene_running(host, "c_scene.lua", &running), SB_OK);
    CHECK(running == 1);
    CHECK(run_frames(host, 3) >= 3);

    check_calls(host, &seen);
    check_strings(host);
    check_globals_and_settings(host);

    CHECK_STATUS(sb_stop_script(host, "c_scene.lua", 1), SB_OK);
    CHECK_STATUS(sb_is_scene_running(host, "c_scene.lua", &running), SB_OK);
    CHECK(running == 0);

    CHECK_STATUS(sb_host_close(host), SB_OK);
    CHECK_STATUS(sb_host_update(host), SB_ERR_CLOSED);
    CHECK_STATUS(sb_host_close(host), SB_ERR_CLOSED);
    /* The host opens again after a close, with a state of its own. */
    CHECK_STATUS(sb_host_open(&second), SB_OK);
    CHECK_STATUS(sb_get_int(second, "fromC", &running), SB_OK);
    CHECK(running == 0);
    CHECK_STATUS(sb_host_close(second), SB_OK);

    if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
    return failures;
}
