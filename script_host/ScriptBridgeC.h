/* The C interface of the script host: plain C functions over the
   process-wide LuaScriptMgr, for clients that cannot use the library's C++
   interface (a client built with another C++ compiler or run time, whose
   name mangling, std::string and operator new differ from the library's),
   and for clients written in C or any language with a C foreign-function
   interface. docs/design.md ("The C interface") gives the rules.

   The header is C89: no C++ types, no <stdint.h>. Every function
   - returns an sb_status (SB_OK, or one of the negative SB_ERR_ codes);
   - answers a NULL handle or NULL pointer argument with SB_ERR_NULL_ARGUMENT
     (the one exception: sb_get_str's buffer may be NULL when its size is 0)
     and a pointer that is not the open handle with SB_ERR_INVALID_HANDLE or
     SB_ERR_CLOSED, never by reading through it;
   - lets no C++ exception and no Lua error out: what the library throws
     inside ends that call with SB_ERR_INTERNAL and an "error" line in the
     debug log;
   - hands out no memory: texts are copied into the caller's buffers, and the
     texts the library lends (sb_version, sb_status_text, the error record)
     are static or live for the length of a callback.
   Call the library from one thread, the one that opened the host, as for
   the C++ interface ("Calling the host"). */
#ifndef SCRIPTBRIDGE_SCRIPT_HOST_SCRIPTBRIDGEC_H
#define SCRIPTBRIDGE_SCRIPT_HOST_SCRIPTBRIDGEC_H

#include <stddef.h>

#include "engine/CExport.h"

/* The library's own sources export the functions; a client imports them
   from the shared library. A client that links the library's objects
   directly (the library's own test binary) defines SCRIPTBRIDGE_STATIC. */
#if defined(SCRIPTBRIDGE_BUILDING)
#define SCRIPTBRIDGE_C_API SB_C_EXPORT
#elif defined(SCRIPTBRIDGE_STATIC)
#define SCRIPTBRIDGE_C_API
#else
#define SCRIPTBRIDGE_C_API SB_C_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The host: one per process, opaque. */
typedef struct sb_host sb_host;

/* What every function returns. */
typedef enum sb_status {
    SB_OK = 0,
    /* A handle or pointer argument was NULL. */
    SB_ERR_NULL_ARGUMENT = -1,
    /* The handle is not one sb_host_open gave. */
    SB_ERR_INVALID_HANDLE = -2,
    /* The handle was closed (sb_host_close). */
    SB_ERR_CLOSED = -3,
    /* sb_host_open while the host is open: only the process-wide host runs
       scripts, and it has one handle at a time. */
    SB_ERR_ALREADY_OPEN = -4,
    /* The host could not do it: the Lua state could not be made, the scene
       did not start (its file is missing or does not compile, or its first
       run failed). The script error, if any, went to the error callback. */
    SB_ERR_FAILED = -5,
    /* sb_get_str: the text did not fit; the length needed is given. */
    SB_ERR_BUFFER_TOO_SMALL = -6,
    /* An exception inside the library ended the call (an allocation that
       failed); the debug log says which. */
    SB_ERR_INTERNAL = -7
} sb_status;

/* What a call of a script function did (sb_run_script_func,
   sb_run_script_func2), as LuaScriptMgr::GetLastCallResult tells it. */
typedef enum sb_call_result {
    /* The function ran to its end or to a wait. */
    SB_CALL_CALLED = 1,
    /* The scene's global of that name is not a function. */
    SB_CALL_NO_SUCH_FUNCTION = 2,
    /* The function, or the lookup of it, raised an error (handed to the
       error callback). */
    SB_CALL_RAISED = 3,
    /* No scene to call it in: the state or the scene could not be started. */
    SB_CALL_NOT_STARTED = 4,
    /* The scene finished during its start, before the call: nothing ran. */
    SB_CALL_SCENE_FINISHED = 5
} sb_call_result;

/* The Lua status of a script error (sb_script_error.status): Lua 5.1's
   LUA_ERRRUN, LUA_ERRSYNTAX, LUA_ERRMEM, LUA_ERRERR and LUA_ERRFILE. */
enum sb_error_status {
    SB_LUA_ERRRUN = 2,
    SB_LUA_ERRSYNTAX = 3,
    SB_LUA_ERRMEM = 4,
    SB_LUA_ERRERR = 5,
    SB_LUA_ERRFILE = 6
};

/* One script error, as the error callback receives it. The texts live for
   the length of the callback's call: a callback that keeps them copies
   them. */
typedef struct sb_script_error {
    /* The scene's file name as it was started ("wedding.lua"); "" for the
       host's own work (reading a global for the client). */
    const char* file;
    /* The script line the error names; 0 when none is known. */
    int line;
    /* The error message, at most 1024 bytes and marked "... (cut)" where it
       was cut. */
    const char* message;
    /* The failed thread's call stack in debug.traceback's form ("stack
       traceback:" and a line a frame), cut like the message; "" when its
       frames were gone (a compile error). */
    const char* traceback;
    /* One of sb_error_status. */
    int status;
} sb_script_error;

/* The client's error callback: called once for every script error the host
   reports, whatever the debug switch says, inside the call that met the
   error (often inside a running script). It may only look: copy the
   record, log, read the debug switch or the settings. It must not call the
   functions that run scripts or change scenes (open, close, update, run,
   stop, the calls, the globals). Nothing it raises (a C++ callback's
   exception) gets past the library: it is dropped with an "error" line. */
typedef void (*sb_error_callback)(void* user_data, const sb_script_error* error);

/* ---- the host ---------------------------------------------------------- */

/* Opens the process-wide host: makes its Lua state and gives its handle in
   *host. SB_ERR_ALREADY_OPEN (and *host NULL) while it is open;
   SB_ERR_FAILED (and *host NULL) when the state cannot be made. After
   sb_host_close the host may be opened again, and the handle is then the
   same pointer: code that kept the old one reaches the new host, so forget
   a handle once it is closed. */
SCRIPTBRIDGE_C_API int sb_host_open(sb_host** host);
/* Ends and deletes every scene, closes the Lua state and removes the error
   callback; the handle is closed (every later call with it answers
   SB_ERR_CLOSED). */
SCRIPTBRIDGE_C_API int sb_host_close(sb_host* host);
/* One frame: runs the scenes whose waits are over, deletes the finished
   ones. */
SCRIPTBRIDGE_C_API int sb_host_update(sb_host* host);

/* ---- scenes ------------------------------------------------------------ */

/* Starts the scene script/<file> (or its .dat twin), repeated repeat_count
   times more, repeat_interval_ms apart. SB_ERR_FAILED when it did not
   start. */
SCRIPTBRIDGE_C_API int sb_run_script(sb_host* host, const char* file, unsigned int repeat_count,
                                     unsigned int repeat_interval_ms);
/* Finishes the scenes of that file; remove non-zero deletes them now (at
   the next frame when called from inside a scene's run). */
SCRIPTBRIDGE_C_API int sb_stop_script(sb_host* host, const char* file, int remove);
/* *running: 1 while a scene of that file is in the host's list, else 0 (a
   scene that finished stays listed until the next frame deletes it). */
SCRIPTBRIDGE_C_API int sb_is_scene_running(sb_host* host, const char* file, int* running);

/* Calls the global function `function` of the scene of that file with the
   text as its argument, in a new coroutine of the scene (starting the scene
   first when none runs, or always when always_new is non-zero). *result
   says what happened (sb_call_result); the return value is SB_OK whenever
   the host made the attempt, raising or missing function included. */
SCRIPTBRIDGE_C_API int sb_run_script_func(sb_host* host, const char* file, const char* function,
                                          const char* text, int always_new, int* result);
/* The same with two integers as the arguments. */
SCRIPTBRIDGE_C_API int sb_run_script_func2(sb_host* host, const char* file, const char* function,
                                           int first, int second, int always_new, int* result);

/* ---- globals of the scripts' state --------------------------------------- */

/* A global as an integer (a number truncated toward zero, the low 32 bits;
   true 1, false 0); 0 when it is neither number nor boolean, or no state
   is open. */
SCRIPTBRIDGE_C_API int sb_get_int(sb_host* host, const char* name, int* value);
/* The same read unsigned (-1 is 4294967295). */
SCRIPTBRIDGE_C_API int sb_get_uint(sb_host* host, const char* name, unsigned int* value);
/* A global string or number as text, copied into buffer (size bytes): at
   most size - 1 bytes of it and a terminating zero byte. *length is always
   the text's full length in bytes, without the zero byte (a text may hold
   zero bytes of its own). SB_ERR_BUFFER_TOO_SMALL when it did not fit
   (length >= size): the buffer holds the part that fitted, and a call with
   length + 1 bytes gets all of it. buffer may be NULL when size is 0, to
   ask the length. Neither string nor number reads as "". */
SCRIPTBRIDGE_C_API int sb_get_str(sb_host* host, const char* name, char* buffer, size_t size,
                                  size_t* length);
/* Sets a global of the scripts' state to an integer; nothing while no
   state is open. */
SCRIPTBRIDGE_C_API int sb_set_global_int(sb_host* host, const char* name, int value);

/* ---- settings ---------------------------------------------------------- */

/* The debug switch: the "lua error" reports and the debug log. */
SCRIPTBRIDGE_C_API int sb_set_debug(sb_host* host, int enabled);
SCRIPTBRIDGE_C_API int sb_get_debug(sb_host* host, int* enabled);
/* Instructions a scene's run may execute before it fails with "instruction
   budget exceeded"; 0 (the default) is off. */
SCRIPTBRIDGE_C_API int sb_set_instruction_budget(sb_host* host, unsigned int count);
SCRIPTBRIDGE_C_API int sb_get_instruction_budget(sb_host* host, unsigned int* count);
/* Milliseconds of real time a run may take before it fails with "script ran
   too long"; 0 (the default) is off. */
SCRIPTBRIDGE_C_API int sb_set_time_limit(sb_host* host, unsigned int milliseconds);
SCRIPTBRIDGE_C_API int sb_get_time_limit(sb_host* host, unsigned int* milliseconds);
/* Bytes the scripts' Lua state may take; 0 (the default) is no limit. */
SCRIPTBRIDGE_C_API int sb_set_memory_limit(sb_host* host, size_t bytes);
SCRIPTBRIDGE_C_API int sb_get_memory_limit(sb_host* host, size_t* bytes);

/* Installs the error callback (NULL removes it); user_data is handed to
   it. One callback for the process; sb_host_close removes it. */
SCRIPTBRIDGE_C_API int sb_set_error_callback(sb_host* host, sb_error_callback callback,
                                             void* user_data);

/* ---- the library ------------------------------------------------------- */

/* The library's version, "MAJOR.MINOR.PATCH"; static text. Needs no
   handle. */
SCRIPTBRIDGE_C_API const char* sb_version(void);
/* The name of an sb_status ("SB_ERR_CLOSED"), "unknown status" for any
   other number; static text. */
SCRIPTBRIDGE_C_API const char* sb_status_text(int status);

#ifdef __cplusplus
}
#endif

#endif
